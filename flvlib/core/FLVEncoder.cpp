/*
 * Registers the data sources that feed the writer and remembers the progress target. AddDataSource
 * keeps at most one video and one sound source and numbers them in order of arrival, so the first
 * gets track id 1 and the other 2. The constructor and destructor bracket the writer's life with
 * the VP6 kit's start and finish.
 */
#include "flvlib/core/FLVEncoder.h"

#include <new>

#include "platform/media/vp6/Vp6Kit.h"

namespace FLVCore {

namespace {
constexpr int16_t kParamErr = -50;
constexpr int16_t kMemFullErr = -108;
}  // namespace

// The VP6 kit is started once per writer object and finished with it.
FLVEncoder::FLVEncoder() { plv::vp6::KitStartup(); }
FLVEncoder::~FLVEncoder() { plv::vp6::KitFinish(); }

int16_t FLVEncoder::AddDataSource(uint32_t trackType, uint32_t timeScale, uint32_t* trackId,
                                  PropertyProc propertyProc, DataProc dataProc, void* refCon) {
  if (timeScale == 0 || trackType == 0 || !dataProc || !propertyProc) return kParamErr;
  DataSource source{trackType, 0, timeScale, propertyProc, dataProc, refCon};
  if (trackType == kVideoTrackType && !video_) {
    video_.reset(new (std::nothrow) VideoTrack);
    if (!video_) return kMemFullErr;
    // Gives 1 when video comes first and 2 when sound is already registered; the sound branch
    // below mirrors this.
    source.trackId = audioSourceCount_ + 1;
    video_->source = source;
    if (trackId) *trackId = source.trackId;
    return 0;
  }
  if (trackType == kSoundTrackType && audioSourceCount_ == 0) {
    source.trackId = video_ ? 2 : 1;
    audio_ = source;
    if (trackId) *trackId = source.trackId;
    audioSourceCount_ = 1;
    return 0;
  }
  // Nothing was registered, and *trackId keeps the value the caller put there.
  return 0;
}

uint32_t FLVEncoder::SetProgress(Progress* progress, uint32_t modeFlags) {
  progress_ = progress;
  modeFlags_ = modeFlags;
  return 0;
}

}  // namespace FLVCore
