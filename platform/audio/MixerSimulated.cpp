// The simulated card's mixer: speakers with a volume and a mute; the
// recording destination with a selector of "Microphone", "Line In" and
// "CD Audio" and a volume on each of those source lines. Selector item i is
// source line (count - i - 1), as the wide mixer functions number them.
#include <mutex>

#include "platform/audio/Mixer.h"
#include "platform/audio/MixerDevice.h"

namespace plv::audio {
namespace {

// These ids tie the line models to the entries in values_. The source volumes count up from the
// last name, so they take 4, 5 and 6, and a further name placed after it would collide with them.
enum : uint32_t {
  kSpeakerVolume = 1,
  kSpeakerMute,
  kRecordingSelector,
  kFirstSourceVolume,  // one per source line, in source order
};

// The line models stay as the constructor built them, while the values and the watcher change
// later under mutex_. That is why Destinations can hand out a reference without locking.
class SimulatedMixerDevice final : public MixerDevice {
 public:
  SimulatedMixerDevice() {
    MixerLineModel speakers;
    speakers.id = 0xFFFF0000u;
    speakers.componentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
    speakers.name = u"Speakers";
    speakers.controls = {{kSpeakerVolume, MIXERCONTROL_CONTROLTYPE_VOLUME, u"Master Volume", 2, {}, {}, {}},
                         {kSpeakerMute, MIXERCONTROL_CONTROLTYPE_MUTE, u"Master Mute", 1, {}, {}, {}}};
    MixerLineModel recording;
    recording.id = 0xFFFF0001u;
    recording.destination = 1;
    recording.componentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    recording.name = u"Recording Control";
    const struct {
      const char16_t* name;
      uint32_t type;
    } items[] = {{u"Microphone", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE},
                 {u"Line In", MIXERLINE_COMPONENTTYPE_SRC_LINE},
                 {u"CD Audio", MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC}};
    constexpr uint32_t n = 3;
    MixerControlModel selector{kRecordingSelector, MIXERCONTROL_CONTROLTYPE_MUX, u"Recording Source", 1, {}, {}, {}};
    for (uint32_t s = 0; s < n; ++s) {
      // Sources are built in reverse item order: source 0 takes items[2], "CD Audio", and source 2
      // takes items[0], "Microphone".
      const auto& item = items[n - 1 - s];
      MixerLineModel line;
      // The high word is the source index plus one and the low word is 1, so the three lines get
      // 0x00010001, 0x00020001 and 0x00030001.
      line.id = 0x00010000u * (s + 1) + 1;
      line.destination = 1;
      line.source = s;
      line.isSource = true;
      line.componentType = item.type;
      line.name = item.name;
      line.controls = {{kFirstSourceVolume + s, MIXERCONTROL_CONTROLTYPE_VOLUME, std::u16string(item.name) + u" Volume",
                        2, {}, {}, {}}};
      recording.sources.push_back(line);
    }
    // This runs after the source loop because it reads the finished line ids. Item 0,
    // "Microphone", points at sources[2], whose id is 0x00030001.
    for (uint32_t i = 0; i < n; ++i) {
      selector.items.push_back(items[i].name);
      selector.itemLines.push_back(recording.sources[n - 1 - i].id);
      selector.itemTypes.push_back(items[i].type);
    }
    recording.controls = {selector};
    destinations_ = {speakers, recording};
    // A control added to the models needs an entry here too, or Get and Set return false for it.
    // The length of an entry fixes how many values Get returns. The card starts unmuted with
    // "Microphone" selected.
    values_ = {{kSpeakerVolume, {0xC000, 0xC000}},
               {kSpeakerMute, {0}},
               {kRecordingSelector, {1, 0, 0}},
               {kFirstSourceVolume, {0x8000, 0x8000}},
               {kFirstSourceVolume + 1, {0x8000, 0x8000}},
               {kFirstSourceVolume + 2, {0x8000, 0x8000}}};
  }

  std::u16string Name() const override { return u"Simulated card"; }
  const std::vector<MixerLineModel>& Destinations() const override { return destinations_; }

  bool Get(uint32_t control, std::vector<uint32_t>* values) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [id, v] : values_) {
      if (id != control) continue;
      *values = v;
      return true;
    }
    return false;
  }

  bool Set(uint32_t control, const std::vector<uint32_t>& values) override {
    const MixerControlModel* c = FindControl(control);
    if (!c || values.empty()) return false;
    std::function<void(uint32_t)> changed;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      std::vector<uint32_t>* stored = nullptr;
      for (auto& [id, v] : values_)
        if (id == control) stored = &v;
      if (!stored) return false;
      if (c->type == MIXERCONTROL_CONTROLTYPE_MUX) {
        // Any nonzero value counts as set: {0, 5, 0} is stored as {0, 1, 0}, while {1, 1, 0} and
        // {0, 0, 0} are refused before anything is stored.
        uint32_t set = 0;
        for (uint32_t v : values) set += v != 0;
        if (values.size() != c->items.size() || set != 1) return false;
        for (size_t i = 0; i < values.size(); ++i) (*stored)[i] = values[i] != 0;
      } else if (c->type == MIXERCONTROL_CONTROLTYPE_MUTE) {
        (*stored)[0] = values[0] != 0;
      } else {
        // A single value goes to both channels, so {0x4000} stores {0x4000, 0x4000}. Otherwise the
        // count must match the stored one.
        if (values.size() != 1 && values.size() != stored->size()) return false;
        for (size_t i = 0; i < stored->size(); ++i) {
          const uint32_t v = values.size() == 1 ? values[0] : values[i];
          if (v > 0xFFFF) return false;
          (*stored)[i] = v;
        }
      }
      // The watcher is copied under the lock but called after its release, so it can call Get or
      // Set on this device without deadlocking on mutex_.
      changed = changed_;
    }
    if (changed) changed(control);
    return true;
  }

  void Watch(std::function<void(uint32_t)> changed) override {
    std::lock_guard<std::mutex> lock(mutex_);
    changed_ = std::move(changed);
  }

 private:
  std::vector<MixerLineModel> destinations_;
  std::mutex mutex_;
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> values_;
  std::function<void(uint32_t)> changed_;
};

}  // namespace

// The device is created on the first call and not deleted, so the pointer stays valid until the
// process ends.
MixerDevice* SimulatedMixer() {
  static SimulatedMixerDevice* device = new SimulatedMixerDevice();
  return device;
}

}  // namespace plv::audio
