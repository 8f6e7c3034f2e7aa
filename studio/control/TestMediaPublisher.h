// The test media publisher: a stand-in for the studio's media publisher
// that tests and the harness register under its class id. Publish asks for
// the format ("Prepare%i" 0 -> 1), runs the graph "AVS Source Filter" ->
// AVI Mux -> File Writer into one AVI file, and for two passes writes the
// first pass to "<output>.pass1.avi" and asks for the second ("Prepare%i"
// 2 -> 3). It can abort ("AbortGraph%B") once a number of frames went out,
// and passes every delivered sound block through an audio notification.
//
// Lifecycle: RegisterTestMediaPublisher(options) -> each creation makes a
// publisher with those options -> Publish returns once the file is
// finished (0), the publication was aborted (E_ABORT) or failed.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/ResultCodes.h"
#include "studio/engine/AudioBuffer.h"

struct QBTestPublisherOptions {
  std::u16string output;
  int32_t frameRate = 30;
  int32_t width = 320;
  int32_t height = 240;
  bool twoPass = false;
  int64_t abortAtFrame = -1;                       // negative: never
  IQBAVS_AudioNotification* audioTap = nullptr;    // not owned
  uint32_t completionLimitMs = 600000;             // per pass
};

HRESULT RegisterTestMediaPublisher(const QBTestPublisherOptions& options);
