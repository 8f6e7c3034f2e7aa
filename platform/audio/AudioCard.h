// The process's sound output ("card"): one per process, chosen once by
// SelectAudioCard (tests, the --card option) or on first use (ALSA "default"
// when it opens, otherwise none). A card opens streams; a stream takes
// packets in order and reports each as played after its duration, paced by
// the clock seam.
//
// Specs: "sim[:drift=PPM][:formats=ext|pcm|none]" a simulated card playing
// at nominal x (1 + PPM / 10^6); "none" no output. With SetVirtualPacing the
// simulated card moves an installed VirtualClock itself, one packet at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/dshow/DShowTypes.h"
#include "platform/win32/Clock.h"

namespace plv::audio {

// One queued packet; `played` runs on the card's thread once its duration
// has passed (or the stream was reset).
struct AudioPacket {
  const void* data = nullptr;
  uint32_t bytes = 0;
  std::function<void()> played;
};

class AudioStream {
 public:
  virtual ~AudioStream() = default;
  // Queues a packet; false when the stream cannot take it.
  virtual bool Write(AudioPacket packet) = 0;
  // Paused streams hold their packets.
  virtual void SetRunning(bool running) = 0;
  // Drops the queued packets; with `report` each one's `played` runs first.
  virtual void Flush(bool report) = 0;
};

class AudioCard {
 public:
  virtual ~AudioCard() = default;
  virtual std::string Name() const = 0;
  virtual bool AcceptsExtensible() const = 0;
  virtual bool AcceptsPcm() const = 0;
  // A stream in the given format, or null when it is refused.
  virtual std::unique_ptr<AudioStream> Open(const WAVEFORMATEX& format) = 0;
};

// Chooses the process's card; false (and nothing changed) for a bad spec.
bool SelectAudioCard(const std::string& spec, std::string* error = nullptr);
// The chosen card (null: no output).
AudioCard* GetAudioCard();
// The simulated card advances `clock` by each packet's duration instead of
// waiting (null: wait on the clock seam).
void SetVirtualPacing(VirtualClock* clock);
// While set, the simulated card's streams refuse every packet written to them.
void SetFailingWritesForTesting(bool failing);

// Whether a format is 16-bit stereo-or-mono PCM the stand-in plays, and as
// which kind (false for anything else).
bool IsPlayablePcm(const WAVEFORMATEX& format, bool* extensible);

}  // namespace plv::audio
