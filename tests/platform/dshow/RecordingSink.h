// A renderer that records what it is given: sample times, frame hashes and
// byte counts.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/dshow/MediaFile.h"
#include "platform/dshow/MediaFormats.h"
#include "platform/dshow/Renderer.h"
#include "tests/platform/dshow/MediaClips.h"

inline constexpr CLSID kRecordingSinkClsid = DShowIid(0x910);

struct Frame {
  REFERENCE_TIME start;
  REFERENCE_TIME stop;
  std::string md5;
};

class RecordingSink final : public CBaseRenderer {
 public:
  RecordingSink(bool video, GUID want = GUID_NULL)
      : CBaseRenderer(video ? u"Video Sink" : u"Audio Sink", kRecordingSinkClsid), m_video(video), m_want(want) {}
  HRESULT CheckMediaType(const CMediaType* mt) override {
    // The audio sink takes PCM only, which forces a decoder in front of it when the file's sound
    // is compressed.
    if (!m_video) return IsPcmType(mt) ? S_OK : S_FALSE;
    if (!AcceptsDecodedVideo(mt)) return S_FALSE;
    return (m_want == GUID_NULL || mt->subtype == m_want) ? S_OK : S_FALSE;
  }
  HRESULT DoRenderSample(IMediaSample* sample) override {
    // Preset to -1 so that times GetTime does not fill in stand apart from a real 0.
    REFERENCE_TIME start = -1, stop = -1;
    sample->GetTime(&start, &stop);
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    std::lock_guard<std::mutex> lock(m_lock);
    // Hashes the bytes in use, not the whole buffer. Sound gets an empty hash and is judged by its
    // byte count.
    frames.push_back(Frame{start, stop, m_video ? clips::Md5(data, static_cast<size_t>(sample->GetActualDataLength())) : ""});
    bytes += sample->GetActualDataLength();
    return S_OK;
  }
  // Tests read this without the lock, so they do it after stopping the graph.
  std::vector<Frame> frames;
  // Adds up over all runs of the sink; clearing the frames does not reset it.
  int64_t bytes = 0;
  bool m_video;
  GUID m_want;
  std::mutex m_lock;
};
