/*
 * Turns a played fraction into a volume level by evaluating a spline, and attaches that evaluator
 * to a content's media server. ApplyServerEnvelope creates the object around the content's spline
 * and hands it over; OnPlayedFraction then answers each call through a scratch property set that
 * is kept between calls. The lock guards that set, and the reference count decides when the spline
 * and the set are released.
 */
#include "studio/show/SplineEnvelope.h"

#include <cmath>

#include "studio/properties/IQBSpline.h"
#include "studio/show/Content.h"
#include "studio/show/ShowAtom.h"

namespace {

// {5F1B7C3A-8E42-4D19-A6B0-3C2E9D7F4A15}: the envelope notification (an id of the program's own).
constexpr IID IID_QBEnvelopeNotification = {0x5F1B7C3A, 0x8E42, 0x4D19, {0xA6, 0xB0, 0x3C, 0x2E, 0x9D, 0x7F, 0x4A, 0x15}};

}  // namespace

QBSplineEnvelope* QBSplineEnvelope::Create(IQBSpline* spline) {
  if (!spline) return nullptr;
  IQBPropertySet* scratch = nullptr;
  if (CreatePropertySet(&scratch) != 0 || !scratch) return nullptr;
  return new (std::nothrow) QBSplineEnvelope(spline, scratch);
}

// The spline gets a reference of its own, while the scratch set's creation reference is taken over
// as it is; the destructor releases both.
QBSplineEnvelope::QBSplineEnvelope(IQBSpline* spline, IQBPropertySet* scratch) : spline_(spline), scratch_(scratch) {
  spline_->AddRef();
}

QBSplineEnvelope::~QBSplineEnvelope() {
  spline_->Release();
  scratch_->Release();
}

HRESULT QBSplineEnvelope::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid != IID_IUnknown && iid != IID_QBEnvelopeNotification) return E_NOINTERFACE;
  *object = static_cast<QBEnvelopeNotification*>(this);
  AddRef();
  return 0;
}

ULONG QBSplineEnvelope::Release() {
  // The count is kept in a local because refs_ is gone once the object has deleted itself.
  const LONG left = --refs_;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT QBSplineEnvelope::OnPlayedFraction(double fraction, float* levels) {
  if (!levels) return E_POINTER;
  if (!std::isfinite(fraction)) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(lock_);
  // A spline without a "Volume" track leaves the level at full.
  float volume = 1.0f;
  // Written anew on each call, so that a level left by the previous evaluation cannot show through
  // when the spline has no such track.
  scratch_->SetProp(QBATOM_FLOAT32, 0, ShowAtom<"Volume">(), &volume, sizeof(volume));
  spline_->EvaluateIntoExisting(fraction, scratch_);
  int32_t type = 0;
  uint32_t length = sizeof(volume);
  if (scratch_->GetProp(&type, 0, ShowAtom<"Volume">(), &volume, &length) != 0 || type != QBATOM_FLOAT32 ||
      length != sizeof(volume) || !std::isfinite(volume)) {
    volume = 1.0f;
  }
  levels[0] = volume;
  levels[1] = volume;
  return 0;
}

HRESULT CQBContent::ApplyServerEnvelope() {
  if (!mediaServer_) return 0;
  // Without a spline, an envelope set earlier is taken off the server.
  if (!volumeSpline_) return mediaServer_->SetEnvelopeNotification(nullptr);
  QBSplineEnvelope* envelope = QBSplineEnvelope::Create(volumeSpline_);
  if (!envelope) return E_OUTOFMEMORY;
  const HRESULT hr = mediaServer_->SetEnvelopeNotification(envelope);
  // Drops the creation reference; the one the server holds keeps the envelope alive.
  envelope->Release();
  return hr;
}
