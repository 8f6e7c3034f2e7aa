// CQBLiveStreamingGlintra: the default live streamer. It publishes the
// program as a live FLV stream (VP6 video, MP3 audio) to an RTMP server: a
// graph from the engine's source filter through the PCM converter, an MP3
// encoder and the kit's VP6 compressor into the kit's multiplexer, whose
// "stream" pin carries the RTMP client the streamer drives (connect with
// credentials through an access container, releaseStream and FCPublish,
// publish, @setDataFrame onMetaData). The encoding settings are typed
// values of the live-streaming settings set. Server notifications arrive
// on the client's receive thread; the self-stop and the message boxes they
// cause are posted to the user-interface thread.
//
// Lifecycle: made by its factory (state 5) -> Initialize -> SetSink ->
// ApplyProfile -> Prepare (state 4, 3 or 6) -> Start (2) -> Stop (4) ->
// Disconnect (0) -> last Release.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/ResultCodes.h"

struct IQBLiveStreaming;

// {DC0FCE2D-2A46-4530-8735-ACE7E426692B}, registered for the RTMP kind.
HRESULT RegisterLiveStreamingGlintra();
// A new RTMP streamer with one reference (for tools that wrap it).
IQBLiveStreaming* NewLiveStreamingGlintra();

namespace rtmplive {

// The encoding settings with their defaults.
struct Encoding {
  std::u16string videoCodecName = u"Glintra 8, VP6";
  int32_t videoCodecId = 0;
  uint32_t videoBitrate = 300000;
  int32_t frameRate = 30;
  int32_t width = 320;
  int32_t height = 240;
  int32_t keyFrames = 360;
  int32_t quality = 2;
  int32_t dataRateWindow = 500;
  uint32_t audioBitrate = 56000;
  uint32_t samplesPerSec = 44100;
  uint32_t channels = 1;
};

// VP6's compression level: the base by bits per pixel and frame, moved by
// the quality, capped at 63. The settings must be valid.
int32_t Vp6Level(const Encoding& e);
// E_INVALIDARG for settings the encoders cannot take (fps < 1, a side
// under 16 pixels, a video or audio bit rate, rate or channel count of 0).
HRESULT CheckEncoding(const Encoding& e);

}  // namespace rtmplive
