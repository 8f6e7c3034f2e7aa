// A mixer device as the mixer calls see it: destination lines with their
// source lines, each line with its controls. The simulated and the ALSA
// devices fill the same model; values change only through Get / Set.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plv::audio {

struct MixerControlModel {
  uint32_t id = 0;
  uint32_t type = 0;  // MIXERCONTROL_CONTROLTYPE_*
  std::u16string name;
  uint32_t channels = 1;
  std::vector<std::u16string> items;  // selector items, in list order
  std::vector<uint32_t> itemLines;    // each item's source line id
  std::vector<uint32_t> itemTypes;    // each item's component type
};

struct MixerLineModel {
  uint32_t id = 0;
  uint32_t destination = 0;
  uint32_t source = 0;  // 0 for a destination itself
  bool isSource = false;
  uint32_t componentType = 0;
  uint32_t channels = 2;
  std::u16string name;
  std::vector<MixerControlModel> controls;
  std::vector<MixerLineModel> sources;  // destinations only
};

class MixerDevice {
 public:
  virtual ~MixerDevice() = default;
  virtual std::u16string Name() const = 0;
  virtual const std::vector<MixerLineModel>& Destinations() const = 0;
  // Values per channel (volumes), one per item (selectors) or one (mutes);
  // false for an unknown control.
  virtual bool Get(uint32_t control, std::vector<uint32_t>* values) = 0;
  // `values` as Get gives them, or one value for every channel; a selector
  // takes exactly one item set. False for an unknown control or a bad value.
  virtual bool Set(uint32_t control, const std::vector<uint32_t>& values) = 0;
  // Called with a control id on any thread whenever a control may have
  // changed; null stops the calls. Set from the mixer calls only.
  virtual void Watch(std::function<void(uint32_t)> changed) = 0;

  // The control with this id, or null.
  const MixerControlModel* FindControl(uint32_t id, const MixerLineModel** line = nullptr) const;
};

// The simulated card's mixer: one per process, its values kept in memory.
MixerDevice* SimulatedMixer();
// The ALSA cards' mixers ("hw:N" in card order); empty without cards.
std::vector<std::unique_ptr<MixerDevice>> OpenAlsaMixers();
// Index among OpenAlsaMixers of the card the "default" PCM plays on, or -1.
int32_t AlsaDefaultCardIndex();

}  // namespace plv::audio
