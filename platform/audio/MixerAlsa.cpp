// ALSA cards' mixers over alsa-lib's simple mixer. Speakers: the "Master"
// element's playback volume and switch (the switch on means not muted).
// Recording: an element "Capture" with a capture volume is the destination's
// own volume; the capture source (an enumerated capture element, or capture
// elements with exclusive switches) is the selector, its item i the source
// line (count - i - 1); without a selector every other capture-volume element
// is a source line. A thread per open device waits for the card's events and
// only reports them.
#include <alsa/asoundlib.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "platform/audio/Mixer.h"
#include "platform/audio/MixerDevice.h"
#include "platform/win32/Threads.h"
#include "platform/win32/WideChar.h"

namespace plv::audio {
namespace {

// Replaces alsa-lib's default error handler, which prints to stderr, so that probing cards and
// PCMs stays silent.
void Quiet(const char*, int, const char*, int, const char*, ...) {}

// Scales a card value to 0..65535, rounding down: 64 in a range of 0 to 87 becomes 48209. An empty
// range gives 0 instead of a division by zero, and the 64-bit product cannot overflow for ordinary
// ranges.
uint32_t ToMixer(long v, long lo, long hi) {  // NOLINT: alsa-lib's type
  if (hi <= lo) return 0;
  return static_cast<uint32_t>((static_cast<int64_t>(v) - lo) * 65535 / (static_cast<int64_t>(hi) - lo));
}
// The reverse scaling, also rounding down: 32768 in a range of 0 to 87 becomes 43. The ends map
// exactly, 0 to lo and 65535 to hi.
long FromMixer(uint32_t v, long lo, long hi) {  // NOLINT: alsa-lib's type
  return static_cast<long>(lo + static_cast<int64_t>(v) * (static_cast<int64_t>(hi) - lo) / 65535);  // NOLINT
}

// A volume element's range and channel calls, for playback or for capture.
struct VolumeCalls {
  int (*range)(snd_mixer_elem_t*, long*, long*);  // NOLINT: alsa-lib's type
  int (*has)(snd_mixer_elem_t*, snd_mixer_selem_channel_id_t);
  int (*get)(snd_mixer_elem_t*, snd_mixer_selem_channel_id_t, long*);  // NOLINT: alsa-lib's type
  int (*set)(snd_mixer_elem_t*, snd_mixer_selem_channel_id_t, long);   // NOLINT: alsa-lib's type
};
constexpr VolumeCalls kPlayback{snd_mixer_selem_get_playback_volume_range, snd_mixer_selem_has_playback_channel,
                                snd_mixer_selem_get_playback_volume, snd_mixer_selem_set_playback_volume};
constexpr VolumeCalls kCapture{snd_mixer_selem_get_capture_volume_range, snd_mixer_selem_has_capture_channel,
                               snd_mixer_selem_get_capture_volume, snd_mixer_selem_set_capture_volume};
// Volumes are read and written on these two channels only, which is why the volume controls are
// declared with 2 channels.
constexpr snd_mixer_selem_channel_id_t kFrontChannels[] = {SND_MIXER_SCHN_FRONT_LEFT, SND_MIXER_SCHN_FRONT_RIGHT};

enum class Kind { kPlaybackVolume, kPlaybackMute, kCaptureVolume, kEnumSource, kSwitchSource };

// Ties a control id to the card elements behind it. elems is never empty, and kinds other than
// kSwitchSource use only its first entry. The elements belong to the open mixer and must not be
// used after it is closed.
struct Binding {
  uint32_t control;
  Kind kind;
  std::vector<snd_mixer_elem_t*> elems;  // switch sources: one per item, in item order
};

// Owns the mixer handle it is given. The line models and bindings are built once in the
// constructor and do not change afterwards, so they are read without the lock; mutex_ guards the
// alsa-lib calls and changed_.
class AlsaMixerDevice final : public MixerDevice {
 public:
  AlsaMixerDevice(snd_mixer_t* mixer, std::u16string name) : mixer_(mixer), name_(std::move(name)) { Build(); }
  ~AlsaMixerDevice() override {
    // The event thread uses mixer_, so it must have ended before the mixer is closed.
    Watch(nullptr);
    snd_mixer_close(mixer_);
  }

  std::u16string Name() const override { return name_; }
  const std::vector<MixerLineModel>& Destinations() const override { return destinations_; }

  bool Get(uint32_t control, std::vector<uint32_t>* values) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const Binding* b = Find(control);
    if (!b) return false;
    values->clear();
    snd_mixer_elem_t* e = b->elems[0];
    long lo = 0, hi = 0, v = 0;  // NOLINT: alsa-lib's type
    switch (b->kind) {
      case Kind::kPlaybackVolume:
      case Kind::kCaptureVolume: {
        const VolumeCalls& calls = b->kind == Kind::kPlaybackVolume ? kPlayback : kCapture;
        calls.range(e, &lo, &hi);
        for (snd_mixer_selem_channel_id_t c : kFrontChannels) {
          // An element lacking one of the two channels gives a single value, and the caller
          // repeats it if it wants more.
          if (!calls.has(e, c)) continue;
          calls.get(e, c, &v);
          values->push_back(ToMixer(v, lo, hi));
        }
        break;
      }
      case Kind::kPlaybackMute: {
        int on = 1;
        snd_mixer_selem_get_playback_switch(e, SND_MIXER_SCHN_FRONT_LEFT, &on);
        // The card's switch means sound on, while the control means muted, so the value is
        // inverted. If the read fails, `on` keeps 1 and the control reads as not muted.
        values->push_back(on ? 0 : 1);
        break;
      }
      case Kind::kEnumSource: {
        unsigned int item = 0;
        snd_mixer_selem_get_enum_item(e, SND_MIXER_SCHN_FRONT_LEFT, &item);
        const int n = snd_mixer_selem_get_enum_items(e);
        // A selector reads as one flag per item: with item 1 of 3 chosen, the values are 0, 1, 0.
        for (int i = 0; i < n; ++i) values->push_back(static_cast<unsigned>(i) == item ? 1 : 0);
        break;
      }
      case Kind::kSwitchSource:
        for (snd_mixer_elem_t* s : b->elems) {
          int on = 0;
          snd_mixer_selem_get_capture_switch(s, SND_MIXER_SCHN_FRONT_LEFT, &on);
          values->push_back(on ? 1 : 0);
        }
        break;
    }
    // Guarantees at least one value after success, even for an element with neither front channel.
    if (values->empty()) values->push_back(0);
    return true;
  }

  bool Set(uint32_t control, const std::vector<uint32_t>& values) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const Binding* b = Find(control);
    if (!b || values.empty()) return false;
    snd_mixer_elem_t* e = b->elems[0];
    long lo = 0, hi = 0;  // NOLINT: alsa-lib's type
    auto channelValue = [&](size_t i) { return values.size() == 1 ? values[0] : values[std::min(i, values.size() - 1)]; };
    // Checked for every value before the first write, so a refused call leaves the card unchanged.
    for (uint32_t v : values)
      if (v > 0xFFFF) return false;
    switch (b->kind) {
      case Kind::kPlaybackVolume:
      case Kind::kCaptureVolume: {
        const VolumeCalls& calls = b->kind == Kind::kPlaybackVolume ? kPlayback : kCapture;
        calls.range(e, &lo, &hi);
        // A single value goes to both channels; with two, each channel gets its own.
        for (size_t i = 0; i < 2; ++i) calls.set(e, kFrontChannels[i], FromMixer(channelValue(i), lo, hi));
        break;
      }
      case Kind::kPlaybackMute:
        snd_mixer_selem_set_playback_switch_all(e, values[0] ? 0 : 1);
        break;
      case Kind::kEnumSource:
      case Kind::kSwitchSource: {
        const size_t n = b->kind == Kind::kEnumSource ? static_cast<size_t>(snd_mixer_selem_get_enum_items(e))
                                                      : b->elems.size();
        // A selector needs one flag per item with exactly one set: for three items 0, 1, 0 picks
        // item 1, while 0, 0, 0 and 0, 1, 1 are refused.
        if (values.size() != n || std::count_if(values.begin(), values.end(), [](uint32_t v) { return v; }) != 1)
          return false;
        const size_t chosen = static_cast<size_t>(std::find_if(values.begin(), values.end(), [](uint32_t v) { return v; }) -
                                                  values.begin());
        if (b->kind == Kind::kEnumSource) {
          snd_mixer_selem_set_enum_item(e, SND_MIXER_SCHN_FRONT_LEFT, static_cast<unsigned>(chosen));
        } else {
          // Only the chosen switch is turned on; the switches are exclusive, so the others in the
          // group go off with it.
          snd_mixer_selem_set_capture_switch_all(b->elems[chosen], 1);
        }
        break;
      }
    }
    return true;  // the card's event reports the change
  }

  // Ends the current thread before it swaps the callback, so the old one is not called after this
  // returns. The join can wait for a poll of up to 100 ms. It must not be called from the callback
  // itself, which would make the thread join itself, nor while holding a lock the callback takes.
  void Watch(std::function<void(uint32_t)> changed) override {
    if (thread_.joinable()) {
      stop_.store(true);
      thread_.join();
    }
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      changed_ = std::move(changed);
      if (!changed_) return;
    }
    // Cleared only after the old thread is joined; otherwise that thread could miss its stop and
    // run on.
    stop_.store(false);
    thread_ = std::thread([this] { WaitForEvents(); });
  }

 private:
  const Binding* Find(uint32_t control) const {
    for (const Binding& b : bindings_)
      if (b.control == control) return &b;
    return nullptr;
  }

  static std::u16string ElemName(snd_mixer_elem_t* e) { return Utf8ToUtf16(snd_mixer_selem_get_name(e)); }

  // Ids count up from 1 across the whole device, so a control is found by id alone, without its
  // line.
  MixerControlModel Control(uint32_t type, const std::u16string& name, uint32_t channels) {
    MixerControlModel c;
    c.id = nextControl_++;
    c.type = type;
    c.name = name;
    c.channels = channels;
    return c;
  }

  // Walks the card's elements once, collecting the volumes, switches and selector candidates, and
  // then shapes the recording side from what was found. Each control is given its binding as it is
  // made, since Get and Set reach the card only through bindings.
  void Build() {
    MixerLineModel speakers;
    speakers.id = 0xFFFF0000u;
    speakers.componentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
    speakers.name = u"Master";
    MixerLineModel recording;
    recording.id = 0xFFFF0001u;
    recording.destination = 1;
    recording.componentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    recording.name = u"Capture";
    snd_mixer_elem_t* enumSource = nullptr;
    std::vector<snd_mixer_elem_t*> captureVolumes, exclusive;
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer_); e; e = snd_mixer_elem_next(e)) {
      if (!snd_mixer_selem_is_active(e)) continue;
      const std::string name = snd_mixer_selem_get_name(e);
      // The mute is looked at only inside this branch, so a "Master" with a switch but no playback
      // volume gets no controls.
      if (name == "Master" && snd_mixer_selem_has_playback_volume(e)) {
        speakers.controls.push_back(Control(MIXERCONTROL_CONTROLTYPE_VOLUME, u"Master Volume", 2));
        bindings_.push_back({speakers.controls.back().id, Kind::kPlaybackVolume, {e}});
        if (snd_mixer_selem_has_playback_switch(e)) {
          speakers.controls.push_back(Control(MIXERCONTROL_CONTROLTYPE_MUTE, u"Master Mute", 1));
          bindings_.push_back({speakers.controls.back().id, Kind::kPlaybackMute, {e}});
        }
      }
      if (snd_mixer_selem_is_enum_capture(e) && !enumSource) enumSource = e;
      if (snd_mixer_selem_has_capture_volume(e)) {
        if (name == "Capture") {
          recording.controls.push_back(Control(MIXERCONTROL_CONTROLTYPE_VOLUME, u"Capture Volume", 2));
          bindings_.push_back({recording.controls.back().id, Kind::kCaptureVolume, {e}});
        } else {
          // Kept aside because whether these become source lines depends on elements that may come
          // later in the walk.
          captureVolumes.push_back(e);
        }
      }
      if (snd_mixer_selem_has_capture_switch_exclusive(e)) exclusive.push_back(e);
    }
    // The selector's items in list order with the element whose volume each
    // source line gets (may be null).
    std::vector<std::pair<std::u16string, snd_mixer_elem_t*>> items;
    // A selector item gets a volume only if a capture element has exactly the item's name.
    auto volumeNamed = [&](const std::u16string& n) -> snd_mixer_elem_t* {
      for (snd_mixer_elem_t* v : captureVolumes)
        if (ElemName(v) == n) return v;
      return nullptr;
    };
    // At this point the recording controls can hold only the volume of "Capture". If it is there,
    // neither a selector nor source lines are made. Otherwise an enumerated element takes
    // precedence over exclusive switches, of which at least two are needed for a choice.
    if (recording.controls.empty() && enumSource) {
      const int n = snd_mixer_selem_get_enum_items(enumSource);
      for (int i = 0; i < n; ++i) {
        char text[64] = {};
        // The last byte is kept out of the given size, so the zeroed buffer stays terminated.
        snd_mixer_selem_get_enum_item_name(enumSource, static_cast<unsigned>(i), sizeof text - 1, text);
        items.emplace_back(Utf8ToUtf16(text), nullptr);
        items.back().second = volumeNamed(items.back().first);
      }
    } else if (recording.controls.empty() && exclusive.size() > 1) {
      for (snd_mixer_elem_t* s : exclusive) items.emplace_back(ElemName(s), snd_mixer_selem_has_capture_volume(s) ? s : nullptr);
    }
    auto addSource = [&](const std::u16string& name, snd_mixer_elem_t* volume) {
      MixerLineModel line;
      line.destination = 1;
      line.source = static_cast<uint32_t>(recording.sources.size());
      // The upper half carries the source number plus one: source 0 is 0x00010001 and source 2 is
      // 0x00030001. Both are well away from the destinations' ids at 0xFFFF0000.
      line.id = 0x00010000u * (line.source + 1) + 1;
      line.isSource = true;
      // The first match wins and case counts: "Front Mic" is a microphone, "Line" a line input,
      // and "Aux" falls through to analog.
      line.componentType = name.find(u"Mic") != std::u16string::npos ? MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE
                           : name.find(u"CD") != std::u16string::npos ? MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC
                           : name.find(u"Line") != std::u16string::npos ? MIXERLINE_COMPONENTTYPE_SRC_LINE
                                                                        : MIXERLINE_COMPONENTTYPE_SRC_ANALOG;
      line.name = name;
      if (volume) {
        line.controls.push_back(Control(MIXERCONTROL_CONTROLTYPE_VOLUME, name + u" Volume", 2));
        bindings_.push_back({line.controls.back().id, Kind::kCaptureVolume, {volume}});
      }
      recording.sources.push_back(line);
    };
    if (!items.empty()) {
      // Source lines run opposite to the selector's items: with 3 items, item 2 becomes source 0
      // and item 0 becomes source 2. The lookup by items.size() - 1 - i below relies on this.
      for (size_t s = 0; s < items.size(); ++s) addSource(items[items.size() - 1 - s].first, items[items.size() - 1 - s].second);
      MixerControlModel selector = Control(MIXERCONTROL_CONTROLTYPE_MUX, u"Capture Source", 1);
      for (size_t i = 0; i < items.size(); ++i) {
        selector.items.push_back(items[i].first);
        const MixerLineModel& line = recording.sources[items.size() - 1 - i];
        selector.itemLines.push_back(line.id);
        selector.itemTypes.push_back(line.componentType);
      }
      recording.controls.push_back(selector);
      // The items came from the enumerated element when there is one.
      if (enumSource) {
        bindings_.push_back({selector.id, Kind::kEnumSource, {enumSource}});
      } else {
        // The items were taken from `exclusive` in the same order, so item i of the selector is
        // elems[i] in Get and Set.
        bindings_.push_back({selector.id, Kind::kSwitchSource, exclusive});
      }
    } else if (recording.controls.empty()) {
      // Without a selector the lines follow the card's element order, not the reverse.
      for (snd_mixer_elem_t* v : captureVolumes) addSource(ElemName(v), v);
    }
    // Both destinations are present even when they have no controls, which keeps speakers at index
    // 0 and recording at index 1, the number its sources carry.
    destinations_ = {speakers, recording};
  }

  void WaitForEvents() {
    SetCurrentThreadName("alsa mixer events");
    while (!stop_.load()) {
      int count = 0;
      std::vector<pollfd> fds;
      {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        count = snd_mixer_poll_descriptors_count(mixer_);
        // With nothing to poll the thread ends; it stays joinable, so Watch can still collect it.
        if (count <= 0) return;
        fds.resize(static_cast<size_t>(count));
        snd_mixer_poll_descriptors(mixer_, fds.data(), static_cast<unsigned>(count));
      }
      // Polls without the lock so that Get and Set are not held up. The 100 ms limit lets the loop
      // see stop_ on a quiet card.
      if (poll(fds.data(), fds.size(), 100) <= 0) continue;
      std::function<void(uint32_t)> changed;
      {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        snd_mixer_handle_events(mixer_);
        // The callback is copied here and called after the lock is released, because it takes the
        // handle list's lock, and the two should not be held together.
        changed = changed_;
      }
      // Which element changed is not kept: every control is reported.
      if (changed)
        for (const Binding& b : bindings_) changed(b.control);
    }
  }

  snd_mixer_t* mixer_;
  std::u16string name_;
  std::vector<MixerLineModel> destinations_;
  std::vector<Binding> bindings_;
  uint32_t nextControl_ = 1;
  // Serialises the use of mixer_ between callers and the event thread.
  std::recursive_mutex mutex_;
  std::function<void(uint32_t)> changed_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

std::vector<std::unique_ptr<MixerDevice>> OpenAlsaMixers() {
  snd_lib_error_set_handler(&Quiet);
  std::vector<std::unique_ptr<MixerDevice>> out;
  // snd_card_next starts from -1 and sets the number to -1 again after the last card, which ends
  // the loop. A card whose mixer cannot be opened is skipped, so positions in the result need not
  // equal ALSA's card numbers.
  for (int card = -1; snd_card_next(&card) == 0 && card >= 0;) {
    const std::string hw = "hw:" + std::to_string(card);
    snd_mixer_t* mixer = nullptr;
    if (snd_mixer_open(&mixer, 0) < 0) continue;
    // All three steps are needed before elements can be listed: attach the card, register the
    // simple element class, then load. On failure the mixer is closed here, as no device has taken
    // it over yet.
    if (snd_mixer_attach(mixer, hw.c_str()) < 0 || snd_mixer_selem_register(mixer, nullptr, nullptr) < 0 ||
        snd_mixer_load(mixer) < 0) {
      snd_mixer_close(mixer);
      continue;
    }
    char* name = nullptr;
    std::u16string title = Utf8ToUtf16(hw);
    if (snd_card_get_name(card, &name) == 0 && name) {
      title = Utf8ToUtf16(name);
      // alsa-lib allocates the name and leaves it to the caller to free.
      std::free(name);
    }
    out.push_back(std::make_unique<AlsaMixerDevice>(mixer, title));
  }
  return out;
}

// Opens the default playback PCM just long enough to ask which card is behind it. Returns -1 when
// it cannot be opened or reports no card.
int32_t AlsaDefaultCardIndex() {
  snd_lib_error_set_handler(&Quiet);
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return -1;
  snd_pcm_info_t* info = nullptr;
  snd_pcm_info_malloc(&info);
  int card = -1;
  if (snd_pcm_info(pcm, info) == 0) card = snd_pcm_info_get_card(info);
  snd_pcm_info_free(info);
  snd_pcm_close(pcm);
  if (card < 0) return -1;
  int32_t index = 0;
  // Turns the card number into its position among the cards present: with cards 0 and 2, card 2
  // has index 1.
  for (int c = -1; snd_card_next(&c) == 0 && c >= 0; ++index)
    if (c == card) return index;
  return -1;
}

}  // namespace plv::audio
