// The engine manager's sound for a live streamer: the streaming buffer that
// copies the mixed engine sound for the sample writer, the streamer's video
// format, and engine audio going live when the stream is about to start.
#include "platform/win32/Threads.h"
#include "studio/control/AvsMgr.h"
#include "studio/control/EngineObjects.h"
#include "studio/control/LiveStreaming.h"
#include "studio/control/StreamingBuffer.h"
#include "studio/properties/FormattedAccess.h"

HRESULT CQBAvsMgr::CreateStreamingBuffer() {
  // A device that delivers to the old buffer lets go of it before it is deleted.
  const bool delivering = sinkStarted_ && liveEngineAudio_ && audioDevice_;
  if (delivering) audioDevice_->SetListener(nullptr, 0);
  streamingBuffer_.reset();
  auto made = std::make_unique<CStreamingBuffer>();
  HRESULT hr = made->Initialize(audioDevice_);
  streamingBuffer_ = std::move(made);
  if (delivering) audioDevice_->SetListener(streamingBuffer_.get(), 0);
  if (FAILED(hr)) return hr;
  IQBAudioBuffer* buffer = streamingBuffer_->GetBuffer();
  if (!buffer) return E_FAIL;
  hr = buffer->SetLead(2000000);
  if (sampleWriter_) hr = sampleWriter_->Initialize(device_, buffer);
  buffer->Release();
  return hr;
}

namespace {

// Connected and not streaming; a kind without a connection state (the
// network client answers "not implemented") is ready once prepared.
bool Ready(IQBLiveStreaming* streamer) {
  const HRESULT connected = streamer->IsConnected();
  return connected == S_OK || connected == E_NOTIMPL;
}

}  // namespace

bool CQBAvsMgr::TakeLiveStreamerFormat(int32_t* width, int32_t* height) {
  IQBLiveStreaming* streamer = host_->EnableLiveStreaming() ? host_->LiveStreamer() : nullptr;
  if (!streamer) return false;
  IQBPropertySet* set = streamer->GetPropertySet();
  if (set) {
    // A streamer without a rate keeps the one in use: a rate of 0 is never taken.
    int32_t rate = 0;
    if (pgetf(set, "VideoFrameRate%i", &rate) == 0 && rate > 0) frameRate_ = rate;
    int32_t w = 0, h = 0;
    if (pgetf(set, "VideoWidth%i", &w) == 0 && w > 0) *width = w;
    if (pgetf(set, "VideoHeight%i", &h) == 0 && h > 0) *height = h;
  }
  const int32_t mode = host_->DirectorMode();
  const int32_t on = host_->LiveStreamingOn();
  const bool wanted = (mode & kDirectorRecord) || ((mode & kDirectorRehearse) && on != 0) ||
                      (!(mode & kDirectorPublish) && on == 2);
  return wanted && Ready(streamer);
}

void CQBAvsMgr::GoLiveWithEngineAudio(bool live) {
  IQBLiveStreaming* streamer = host_->LiveStreamer();
  if (live) {
    liveEngineAudio_ = true;
    if (!sampleWriter_) avsmgr::MakeEngineObject(IID_IQBSampleWriter, &sampleWriter_);
    CreateStreamingBuffer();
    if (sampleWriter_) sampleWriter_->SetNotification(&sinkNotification_, nullptr);
    if (streamer) streamer->Start(GetClockTime());
  }
  if (live || (streamer && Ready(streamer))) host_->UnmuteInputOutputs();
}
