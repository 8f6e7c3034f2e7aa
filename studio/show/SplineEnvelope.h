// QBSplineEnvelope: a content's volume spline as the media server's
// volume-envelope notification. Told the played fraction of the clip, it
// evaluates the spline's "Volume" there and gives it as both levels of the
// pair (the server reads the second).
//
// Lifecycle: made with a reference by CQBContent::ApplyServerEnvelope and
// kept (referenced) by the media server; it holds the spline referenced.
// The server's audio thread calls it; evaluations are serialised.
#pragma once

#include <atomic>
#include <mutex>

#include "studio/engine/MediaServerInterfaces.h"

struct IQBSpline;

class QBSplineEnvelope final : public QBEnvelopeNotification {
 public:
  // Null when the scratch set cannot be made.
  static QBSplineEnvelope* Create(IQBSpline* spline);

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG Release() override;
  HRESULT OnPlayedFraction(double fraction, float* levels) override;

 private:
  QBSplineEnvelope(IQBSpline* spline, IQBPropertySet* scratch);
  ~QBSplineEnvelope();

  std::atomic<LONG> refs_{1};
  std::mutex lock_;
  IQBSpline* spline_;
  IQBPropertySet* scratch_;  // holds "Volume" only: the one track evaluated
};
