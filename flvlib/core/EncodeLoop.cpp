// The encode loop: sets one encoding up from the settings and the source,
// writes the header and onMetaData, then writes audio, video and cue-point
// tags in timestamp order until both streams end, reporting progress once a
// tick (60 a second, from the clock seam) and honouring cancellation.
#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <vector>

#include "flvlib/core/AudioFeed.h"
#include "flvlib/core/DestinationSink.h"
#include "flvlib/core/FLVEncoder.h"
#include "flvlib/core/ScreenVideoBlocks.h"
#include "flvlib/core/Vp6Pipeline.h"
#include "platform/flv/ScriptData.h"
#include "platform/win32/Clock.h"

namespace FLVCore {

namespace {
constexpr int32_t kMemFullErr = -108;
// Both the video fetch and the audio feed report a normal end of stream with this value, so it
// must not be treated as a failure.
constexpr int16_t kEndOfData = -39;
// A frame-rate setting with this value is a marker, not a rate: Run replaces it with
// tarvoFrameRate_ or with the source's rate when it can.
constexpr uint32_t kTarvoRate = 0xFFFFFFFF;
constexpr uint32_t kPreviewFlag = 4;
constexpr int32_t kPcmPiece = 1024;
constexpr int32_t kMp3OutBytes = 8192;

// Multiplying before dividing keeps short spans: 50 ms gives 3 ticks, while dividing first would
// give 0.
uint64_t Ticks() { return GetTickCount64() * 60 / 1000; }

// Points into the cue list of the settings, so that list must stay unchanged while Run is working.
// The time is in milliseconds counted from the in point, not from the start of the source.
struct SelectedCue {
  const CuePoint* cue;
  uint64_t time;
};
}  // namespace

// Each pass of the main loop keeps one audio tag and one video frame waiting, compares their times
// with the next cue point and writes the earliest. All three share one time axis, which is shifted
// by the audio encoder's delay. Called from Encoder::Encode after the source has been prepared.
uint32_t FLVEncoder::Run(Encoder*, Source* source, Destination* destination) {
  EncodingSettings& s = settings_;
  const bool hasVideo = video_ && s.encodeVideo;
  const bool hasAudio = audioSourceCount_ != 0 && s.encodeAudio;
  const uint64_t startTick = Ticks();
  // With nothing to encode the run succeeds at once, before a byte is written or the progress
  // object is told of a start.
  if (!hasVideo && !hasAudio) return 0;
  DestinationSink sink(*destination);
  plv::flv::StreamState state;
  Packetiser packetiser;
  VideoEncoders encoders;
  std::unique_ptr<AudioFeed> feed;
  std::vector<uint8_t> mp3Out;
  bool progressStarted = false;
  int32_t audioDelayMs = 0;

  if (video_) {
    VideoTrack& t = *video_;
    t.settings.CopyEncodingFields(s);
    t.settings.cropTop = s.cropTop;
    t.settings.cropBottom = s.cropBottom;
    t.settings.cropLeft = s.cropLeft;
    t.settings.cropRight = s.cropRight;
    // Frame rates are 16.16 fixed point: 25 frames a second is 1638400.
    const uint32_t fpsFixed = uint32_t(source->GetFPS() * 65536.0);
    uint32_t& r = t.settings.frameRate;
    // Zero takes the source's rate, the marker takes tarvoFrameRate_, and a plain rate is capped
    // at the source's: 30 asked of a 25 fps source gives 25. A marker with tarvoFrameRate_ at 0
    // falls to the last case and, being the largest value, is capped too. It survives only if the
    // source reports no rate, which is why later lines still test for it.
    if (r == 0)
      r = fpsFixed;
    else if (r == kTarvoRate && tarvoFrameRate_ != 0)
      r = tarvoFrameRate_ << 16;
    else if (fpsFixed != 0 && r > fpsFixed)
      r = fpsFixed;
    uint32_t& k = t.settings.keyFrameInterval;
    if (k == 0) {
      k = 120;
      // Two seconds' worth of whole frames: 29.97 is stored as 1964113, which divides to 29 and
      // gives 58. A rate below one frame a second gives 0 and is raised to 1 below.
      if (r != 0 && r != kTarvoRate) k = r / 65536 * 2;
      if (k == 0) k = 1;
    }
    t.audioDelayMs = 0;
    // A run that ended early left its place; every run starts at time 0.
    t.time = 0;
    t.framesConsidered = t.framesEncoded = 0;
    t.descSeed = 0;
  }
  std::vector<SelectedCue> cues;
  // Keeps cue points between the in and out points, both ends included; an out point of 0 means no
  // upper limit. With an in point of 2000, a cue at 5000 is stored as 3000. The list order is
  // kept, and the loop writes the cues in that order.
  for (const CuePoint& c : s.cuePoints)
    if (c.time >= s.inPoint && (s.outPoint == 0 || c.time <= s.outPoint)) cues.push_back({&c, c.time - s.inPoint});
  nextCue_ = cues.empty() ? -1 : 0;
  const uint64_t sourceDuration = source->GetDuration();
  uint64_t durationMs = sourceDuration;
  // For a source of 10000 ms, an in point of 2000 gives 8000 without an out point and 5000 with
  // one at 7000. An out point that is not after the in point is ignored here, and an in point
  // beyond the end gives 0.
  if (s.inPoint != 0)
    durationMs = s.outPoint > s.inPoint ? s.outPoint - s.inPoint
                                        : (sourceDuration > s.inPoint ? sourceDuration - s.inPoint : 0);
  else if (s.outPoint != 0 && s.outPoint < sourceDuration)
    durationMs = s.outPoint;

  uint32_t result = 0;
  // Every return below goes through this, so codecs, feed and frame resources are released on
  // errors and cancellation as well. Done is sent only if Starting was, which keeps the two
  // paired.
  auto finish = [&](uint32_t code) {
    feed.reset();
    if (video_) video_->ReleaseFrameResources();
    encoders.CloseSorenson();
    encoders.vp6.reset();
    encoders.screen.reset();
    if (progressStarted) progress_->Done();
    return code;
  };

  if (progress_) {
    progress_->Starting();
    progressStarted = true;
  }
  if (hasAudio) {
    mp3Out.resize(kMp3OutBytes);
    feed = std::make_unique<AudioFeed>(audio_);
    if (int16_t e = feed->RequestAudio(8192)) return finish(uint32_t(int32_t(e)));
    if (int16_t e = feed->OpenSoundConverter()) return finish(uint32_t(int32_t(e)));
    // Opening the encoder also yields its delay, which must be known before the first video or cue
    // time is computed. Any failure here is reported as a lack of memory.
    if (feed->OpenMp3Encoder(&audioDelayMs, s.audioBitrate, s.mono != 0)) return finish(uint32_t(kMemFullErr));
    if (video_) video_->audioDelayMs = audioDelayMs;
  }
  state.hasAudio = hasAudio;
  state.hasVideo = hasVideo;
  plv::flv::WriteFlvHeader(sink, state);

  bool videoActive = hasVideo, audioActive = hasAudio, videoPending = false, forceKey = false;
  bool metadataWritten = false, fetchedAny = false;
  uint32_t endTime = 0;
  std::unique_ptr<plv::flv::TagRecord> pendingAudio;
  uint64_t lastTick = 0;
  double progressSoFar = 0.0;
  for (;;) {
    // Audio needs no separate check for a waiting tag: audioActive is cleared only when no tag is
    // pending.
    if (!videoActive && !audioActive && nextCue_ == -1) {
      if (video_) {
        video_->time = 0;
        video_->framesConsidered = video_->framesEncoded = 0;
        video_->descSeed = 0;
      }
      encoders.CloseSorenson();
      break;
    }
    // First asks the packetiser for a tag from data it already holds, and only then encodes more
    // PCM. It repeats until a tag is ready, since one piece of PCM may not complete a frame.
    while (audioActive && !pendingAudio) {
      pendingAudio = packetiser.NextAudioTag(nullptr, 0, state);
      if (pendingAudio) break;
      const uint8_t* pcm = nullptr;
      int32_t bytes = 0;
      if (int16_t e = feed->ProducePcm(&pcm, &bytes)) return finish(uint32_t(int32_t(e)));
      int32_t used = 0, written = 0;
      if (Mp3EncError* e = Mp3EncEncode(feed->mp3(), pcm, bytes, mp3Out.data(), kMp3OutBytes, &used, &written)) {
        Mp3EncFreeError(e);
        return finish(uint32_t(kMemFullErr));
      }
      // The encoder may take fewer bytes than it was offered; the feed has to know how many were
      // used so that the rest is not lost.
      feed->KeepUnused(bytes, used);
      // Running out of PCM alone does not end the audio, as the encoder may still hold output. The
      // stream ends when nothing went in and nothing came out.
      if (bytes == 0 && written == 0) {
        audioActive = false;
        break;
      }
      if (written > 0) pendingAudio = packetiser.NextAudioTag(mp3Out.data(), uint32_t(written), state);
    }
    // A data-procedure error other than the end of data fails the run.
    if (feed && feed->lastError() != 0 && feed->lastError() != kEndOfData)
      return finish(uint32_t(int32_t(feed->lastError())));
    if (videoActive && !videoPending) {
      const int32_t e = GetVideoFrame();
      if (e == kEndOfData) {
        // The video is closed with one more key frame at the end time, so videoActive stays set
        // until that frame is written: 10000 ms with a delay of 50 gives 10050. If no frame was
        // ever fetched, or tarvoFrameRate_ is in use, the video simply stops.
        if (fetchedAny && tarvoFrameRate_ == 0) {
          endTime = uint32_t(durationMs + uint64_t(int64_t(audioDelayMs)));
          forceKey = true;
        } else {
          videoActive = false;
        }
        videoPending = true;
      } else if (e != 0) {
        return finish(uint32_t(e));
      } else {
        videoPending = true;
        fetchedAny = true;
      }
    }
    // Done on the first pass, after the first audio tag and video frame have been requested but
    // before a media tag is written. A failure in those requests therefore ends the run with only
    // the file header written.
    if (!metadataWritten) {
      plv::flv::MetaData meta;
      meta.durationMs = durationMs;
      meta.hasVideo = hasVideo;
      if (hasVideo) {
        meta.width = uint32_t(video_->outWidth);
        meta.height = uint32_t(video_->outHeight);
        meta.videoBitrate = s.videoBitrate;
        // A marker that could not be replaced by a real rate is given as 0.
        meta.frameRate = video_->settings.frameRate == kTarvoRate ? 0 : video_->settings.frameRate;
        meta.videoCodecId = plv::flv::VideoCodecId(
            s.videoCodec == 2 ? plv::flv::kScreenVideoKind : s.videoCodec == 1 ? plv::flv::kVp6Kind
                                                                             : plv::flv::kSorensonKind,
            encoders.vp6 && encoders.vp6->withAlpha());
      }
      meta.hasAudio = hasAudio;
      meta.audioBitrate = s.audioBitrate;
      meta.audioDelayMs = audioDelayMs;
      std::vector<plv::flv::CueView> views;
      for (const SelectedCue& c : cues) views.push_back({c.cue->name, c.time, c.cue->type, &c.cue->parameters});
      meta.cues = views;
      plv::flv::AmfBuffer amf;
      plv::flv::BuildOnMetaData(meta, amf);
      if (uint32_t e = plv::flv::WriteScriptTag(sink, amf, 0)) return finish(e);
      metadataWritten = true;
    }
    const bool cueDue = nextCue_ != -1;
    // Cue times get the same audio delay as video times; without it the comparisons below would
    // mix two time axes.
    const uint32_t c = cueDue ? uint32_t(cues[size_t(nextCue_)].time) + uint32_t(audioDelayMs) : 0;
    uint32_t v = 0;
    if (endTime != 0)
      v = endTime;
    else if (videoActive)
      v = uint32_t(int64_t(double(video_->time) * 1000.0 / double(video_->source.timeScale) + 0.5) + audioDelayMs);
    const uint32_t a = pendingAudio ? pendingAudio->timestamp : 0;
    // On equal times audio goes first, then the cue point, then video. If all three are at 1000,
    // the audio tag is written in this pass, and the cue precedes the frame because video needs v
    // strictly below c.
    if (pendingAudio && (!videoActive || a <= v) && (!cueDue || a <= c)) {
      if (uint32_t e = plv::flv::WriteMediaTag(sink, *pendingAudio)) return finish(e);
      pendingAudio.reset();
    } else if (videoActive && (!cueDue || v < c)) {
      if (videoPending || forceKey) {
        if (int32_t e = EncodeVideoFrame(sink, state, encoders, forceKey, endTime)) return finish(uint32_t(e));
      }
      // The frame at the end time was the last one, so the video stream ends here.
      if (endTime != 0) videoActive = false;
      forceKey = videoPending = false;
      endTime = 0;
    } else if (cueDue) {
      const SelectedCue& sc = cues[size_t(nextCue_)];
      plv::flv::AmfBuffer amf;
      plv::flv::CueView view{sc.cue->name, sc.time, sc.cue->type, &sc.cue->parameters};
      plv::flv::WriteCuePoint(view, "onCuePoint", amf, true);
      if (uint32_t e = plv::flv::WriteScriptTag(sink, amf, c)) return finish(e);
      // A cue of type 1 needs a key frame at its own time. If the next frame is later, an extra
      // key frame is encoded at the cue's time and the waiting frame stays pending. If the times
      // are equal, the waiting frame is made the key frame. The cue cannot be later than v here,
      // since the video branch would have been taken.
      if (sc.cue->type == 1 && videoActive) {
        if (c < v && fetchedAny) {
          if (int32_t e = EncodeVideoFrame(sink, state, encoders, true, c)) return finish(uint32_t(e));
        } else if (c == v) {
          forceKey = true;
        }
      }
      nextCue_ = nextCue_ + 1 < int32_t(cues.size()) ? nextCue_ + 1 : -1;
    } else if (!audioActive && !videoActive) {
      continue;
    }
    const uint64_t tick = Ticks();
    if (progressStarted && tick > lastTick) {
      const double d = double(durationMs);
      // The slower stream decides: video at 4000 and audio at 5000 of 10000 give 0.4. A finished
      // or absent stream counts as 1.0 so that it does not hold the value back, and the maximum
      // keeps the reported value from falling.
      const double fv = videoActive && d > 0 ? double(v) / d : 1.0;
      const double fa = audioActive && d > 0 ? double(a) / d : 1.0;
      progressSoFar = std::min(1.0, std::max(progressSoFar, std::min(fv, fa)));
      HBITMAP preview = (modeFlags_ & kPreviewFlag) && video_ ? video_->frameBitmap : nullptr;
      // A nonzero answer from the host ends the run with that value as its result, which is how
      // cancellation reaches Encoder::Encode.
      if (uint32_t answer = progress_->UpdateProgress(progressSoFar, double(tick - startTick) / 60.0, preview, nullptr))
        return finish(answer);
      lastTick = tick;
    }
  }
  return finish(result);
}

}  // namespace FLVCore
