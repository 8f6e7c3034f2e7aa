/*
 * Answers the mixer calls by resolving the caller's handle or index to a MixerDevice, finding the
 * line or control in that device's models and copying it into the caller's structures. Values go
 * through the device's Get and Set, with CheckDetails vetting the caller's buffer first. Handles
 * that want change messages make mixerOpen install a callback on the device, and mixerClose
 * removes it with the last such handle. g_mutex guards the device list and the handle list; it
 * must not be held while calling Watch, since the callback takes it to post messages.
 */
#include "platform/audio/Mixer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/AudioCard.h"
#include "platform/audio/MixerDevice.h"
#include "platform/audio/WaveOut.h"
#include "platform/ui/UserMessaging.h"

// The pointer itself is the HMIXER. mixerOpen allocates it and mixerClose deletes it, while the
// device is only borrowed from the device list.
struct MixerHandle {
  plv::audio::MixerDevice* device;
  HWND window;  // null: no change messages
};

namespace plv::audio {
namespace {

std::mutex g_mutex;  // the device list and the open handles
std::vector<std::unique_ptr<MixerDevice>> g_alsa;
// Set before the cards are opened, so they are opened once, even when none is found. Devices are
// never removed from g_alsa afterwards, which keeps the pointers in open handles valid.
bool g_alsaOpened = false;
std::vector<MixerHandle*> g_handles;

// rfind with position 0 can match only at the start, so this tests whether the card's name begins
// with "sim".
bool OnSimulatedCard() {
  AudioCard* card = GetAudioCard();
  return card && card->Name().rfind("sim", 0) == 0;
}

// The devices in index order (under g_mutex).
std::vector<MixerDevice*> DevicesLocked() {
  if (OnSimulatedCard()) return {SimulatedMixer()};
  if (!g_alsaOpened) {
    g_alsaOpened = true;
    g_alsa = OpenAlsaMixers();
  }
  std::vector<MixerDevice*> out;
  for (auto& d : g_alsa) out.push_back(d.get());
  return out;
}

// The returned pointer is used after the lock is gone, which works because the device list does
// not shrink.
MixerDevice* DeviceAt(UINT_PTR index) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const std::vector<MixerDevice*> devices = DevicesLocked();
  return index < devices.size() ? devices[index] : nullptr;
}

// An open handle or, failing that, a device index.
MixerDevice* Resolve(HMIXEROBJ object) {
  {
    // The value is only compared with the known handles and not dereferenced before it matches,
    // because it may be a small index such as 0 or 1 in pointer form.
    std::lock_guard<std::mutex> lock(g_mutex);
    for (MixerHandle* h : g_handles)
      if (h == object) return h->device;
  }
  return DeviceAt(reinterpret_cast<UINT_PTR>(object));
}

// Posts the change to every window that opened the device.
void Changed(MixerDevice* device, uint32_t control) {
  // Holding the lock while posting keeps mixerClose from deleting a handle in the middle of the
  // loop.
  std::lock_guard<std::mutex> lock(g_mutex);
  for (MixerHandle* h : g_handles)
    if (h->device == device && h->window)
      PostMessageW(h->window, MM_MIXM_CONTROL_CHANGE, reinterpret_cast<WPARAM>(h), static_cast<LPARAM>(control));
}

// Counts only handles with a window, since the others need no callback. The caller holds g_mutex.
size_t WatchersLocked(MixerDevice* device) {
  return static_cast<size_t>(std::count_if(g_handles.begin(), g_handles.end(),
                                           [&](MixerHandle* h) { return h->device == device && h->window; }));
}

// Cuts the name to fit and always terminates it: a 16-element field takes at most 15 units, while
// the 64-element one has room for 63.
template <size_t N>
void CopyName(WCHAR (&to)[N], const std::u16string& from) {
  const size_t n = std::min(from.size(), N - 1);
  std::memcpy(to, from.data(), n * sizeof(WCHAR));
  to[n] = 0;
}

// Leaves cbStruct as the caller set it. The short and the long name come from the same text and
// differ only in where they are cut.
void FillLine(const MixerLineModel& model, MIXERLINEW* line) {
  line->dwDestination = model.destination;
  line->dwSource = model.source;
  line->dwLineID = model.id;
  line->fdwLine = 1;  // active
  line->dwUser = 0;
  line->dwComponentType = model.componentType;
  line->cChannels = model.channels;
  line->cConnections = static_cast<DWORD>(model.sources.size());
  line->cControls = static_cast<DWORD>(model.controls.size());
  CopyName(line->szShortName, model.name);
  CopyName(line->szName, model.name);
}

void FillControl(const MixerControlModel& model, MIXERCONTROLW* control) {
  control->cbStruct = sizeof(MIXERCONTROLW);
  control->dwControlID = model.id;
  control->dwControlType = model.type;
  const bool selector = model.type == MIXERCONTROL_CONTROLTYPE_MUX;
  // A selector has one uniform set of values with several items each. Any other control is uniform
  // only when it has a single channel; with more, the caller may set each channel by itself.
  control->fdwControl = selector ? (MIXERCONTROL_CONTROLF_UNIFORM | MIXERCONTROL_CONTROLF_MULTIPLE)
                        : model.channels == 1 ? MIXERCONTROL_CONTROLF_UNIFORM
                                              : 0;
  control->cMultipleItems = selector ? static_cast<DWORD>(model.items.size()) : 0;
  CopyName(control->szShortName, model.name);
  CopyName(control->szName, model.name);
  const bool volume = model.type == MIXERCONTROL_CONTROLTYPE_VOLUME;
  control->dwMinimum = 0;
  control->dwMaximum = volume ? 0xFFFF : 1;
  // The number of distinct values, counting both ends: 0 to 0xFFFF gives 0x10000 steps, and an
  // on/off control gives 2.
  control->cSteps = volume ? 0x10000 : 2;
}

// Returns a pointer into the device's own models, or null when the index, id or type matches
// nothing. Only the query fields that `how` selects are read.
const MixerLineModel* FindLine(MixerDevice* device, const MIXERLINEW& query, DWORD how) {
  const std::vector<MixerLineModel>& destinations = device->Destinations();
  switch (how) {
    case MIXER_GETLINEINFOF_DESTINATION:
      return query.dwDestination < destinations.size() ? &destinations[query.dwDestination] : nullptr;
    case MIXER_GETLINEINFOF_SOURCE:
      if (query.dwDestination >= destinations.size()) return nullptr;
      return query.dwSource < destinations[query.dwDestination].sources.size()
                 ? &destinations[query.dwDestination].sources[query.dwSource]
                 : nullptr;
    case MIXER_GETLINEINFOF_LINEID:
    case MIXER_GETLINEINFOF_COMPONENTTYPE: {
      const bool byId = how == MIXER_GETLINEINFOF_LINEID;
      auto matches = [&](const MixerLineModel& l) {
        return byId ? l.id == query.dwLineID : l.componentType == query.dwComponentType;
      };
      // All destinations are tried before any source line, so a component type shared by several
      // lines yields the first in that order.
      for (const MixerLineModel& d : destinations)
        if (matches(d)) return &d;
      for (const MixerLineModel& d : destinations)
        for (const MixerLineModel& s : d.sources)
          if (matches(s)) return &s;
      return nullptr;
    }
    default:
      return nullptr;
  }
}

const MixerLineModel* LineById(MixerDevice* device, DWORD id) {
  MIXERLINEW query{};
  query.dwLineID = id;
  return FindLine(device, query, MIXER_GETLINEINFOF_LINEID);
}

}  // namespace

// Searches each destination's own controls and then those of its source lines. `line` may be null
// and is written only on a match, so callers must check the result before using it.
const MixerControlModel* MixerDevice::FindControl(uint32_t id, const MixerLineModel** line) const {
  for (const MixerLineModel& d : Destinations()) {
    for (const MixerControlModel& c : d.controls)
      if (c.id == id) {
        if (line) *line = &d;
        return &c;
      }
    for (const MixerLineModel& s : d.sources)
      for (const MixerControlModel& c : s.controls)
        if (c.id == id) {
          if (line) *line = &s;
          return &c;
        }
  }
  return nullptr;
}

}  // namespace plv::audio

using namespace plv::audio;

UINT mixerGetNumDevs() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return static_cast<UINT>(DevicesLocked().size());
}

MMRESULT mixerOpen(HMIXER* mixer, UINT device, DWORD_PTR callback, DWORD_PTR, DWORD flags) {
  // The handle is cleared before the later checks, so a failed open leaves null in *mixer.
  if (!mixer) return MMSYSERR_INVALPARAM;
  *mixer = nullptr;
  if ((flags & ~(CALLBACK_WINDOW | MIXER_OBJECTF_MIXER)) != 0) return MMSYSERR_INVALFLAG;
  MixerDevice* d = DeviceAt(device);
  if (!d) return MMSYSERR_BADDEVICEID;
  // CALLBACK_WINDOW with a null window is accepted and opens a handle that gets no messages.
  const bool window = (flags & CALLBACK_WINDOW) != 0 && callback != 0;
  auto* handle = new MixerHandle{d, window ? reinterpret_cast<HWND>(callback) : nullptr};
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_handles.push_back(handle);
    // The new handle is already in the list, so a count of 1 means it is the first with a window,
    // and only then is the callback installed.
    first = window && WatchersLocked(d) == 1;
  }
  // Outside the lock: the device's event thread takes it to post.
  if (first) d->Watch([d](uint32_t control) { Changed(d, control); });
  *mixer = handle;
  return MMSYSERR_NOERROR;
}

MMRESULT mixerClose(HMIXER mixer) {
  MixerDevice* device = nullptr;
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Looking the handle up first means an unknown or already closed one is refused without being
    // dereferenced.
    auto it = std::find(g_handles.begin(), g_handles.end(), mixer);
    if (it == g_handles.end()) return MMSYSERR_INVALHANDLE;
    device = mixer->device;
    const bool watched = mixer->window != nullptr;
    g_handles.erase(it);
    last = watched && WatchersLocked(device) == 0;
  }
  // Called without the lock because stopping the ALSA device joins its event thread, and that
  // thread may be waiting for g_mutex in Changed. Holding it here would deadlock.
  if (last) device->Watch(nullptr);
  delete mixer;
  return MMSYSERR_NOERROR;
}

MMRESULT mixerGetDevCapsW(UINT_PTR device, MIXERCAPSW* caps, UINT size) {
  if (!caps || size < sizeof(MIXERCAPSW)) return MMSYSERR_INVALPARAM;
  // Accepts an open handle as well as an index, since Resolve tries the handles first.
  MixerDevice* d = Resolve(reinterpret_cast<HMIXEROBJ>(device));
  if (!d) return MMSYSERR_BADDEVICEID;
  std::memset(caps, 0, sizeof(MIXERCAPSW));
  caps->vDriverVersion = 0x0100;
  CopyName(caps->szPname, d->Name());
  caps->cDestinations = static_cast<DWORD>(d->Destinations().size());
  return MMSYSERR_NOERROR;
}

MMRESULT mixerGetLineInfoW(HMIXEROBJ object, MIXERLINEW* line, DWORD flags) {
  if (!line || line->cbStruct < sizeof(MIXERLINEW)) return MMSYSERR_INVALPARAM;
  MixerDevice* d = Resolve(object);
  if (!d) return MMSYSERR_INVALHANDLE;
  // The low four bits choose the query; the higher bits, which tell how `object` is given, are
  // ignored because Resolve works that out itself.
  const DWORD how = flags & 0x0000000F;
  if (how > MIXER_GETLINEINFOF_COMPONENTTYPE) return MMSYSERR_INVALFLAG;
  const MixerLineModel* found = FindLine(d, *line, how);
  if (!found) return MIXERR_INVALLINE;
  FillLine(*found, line);
  return MMSYSERR_NOERROR;
}

MMRESULT mixerGetLineControlsW(HMIXEROBJ object, MIXERLINECONTROLSW* controls, DWORD flags) {
  if (!controls || controls->cbStruct < sizeof(MIXERLINECONTROLSW) || !controls->pamxctrl ||
      controls->cbmxctrl < sizeof(MIXERCONTROLW))
    return MMSYSERR_INVALPARAM;
  MixerDevice* d = Resolve(object);
  if (!d) return MMSYSERR_INVALHANDLE;
  switch (flags & 0x0000000F) {
    case MIXER_GETLINECONTROLSF_ONEBYID: {
      const MixerLineModel* line = nullptr;
      const MixerControlModel* c = d->FindControl(controls->dwControl, &line);
      if (!c) return MIXERR_INVALCONTROL;
      // The caller knows only the control id here, so the id of the line that owns it is handed
      // back.
      controls->dwLineID = line->id;
      FillControl(*c, controls->pamxctrl);
      return MMSYSERR_NOERROR;
    }
    case MIXER_GETLINECONTROLSF_ONEBYTYPE: {
      const MixerLineModel* line = LineById(d, controls->dwLineID);
      if (!line) return MIXERR_INVALLINE;
      for (const MixerControlModel& c : line->controls) {
        // Several controls of one type on a line yield the first.
        if (c.type != controls->dwControl) continue;
        FillControl(c, controls->pamxctrl);
        return MMSYSERR_NOERROR;
      }
      return MIXERR_INVALCONTROL;
    }
    case MIXER_GETLINECONTROLSF_ALL: {
      const MixerLineModel* line = LineById(d, controls->dwLineID);
      if (!line) return MIXERR_INVALLINE;
      // The count must match exactly, so callers take it from cControls of the line query before
      // they size the array.
      if (controls->cControls != line->controls.size()) return MMSYSERR_INVALPARAM;
      auto* out = reinterpret_cast<uint8_t*>(controls->pamxctrl);
      for (const MixerControlModel& c : line->controls) {
        FillControl(c, reinterpret_cast<MIXERCONTROLW*>(out));
        // Steps by the caller's entry size, which may be larger than MIXERCONTROLW.
        out += controls->cbmxctrl;
      }
      return MMSYSERR_NOERROR;
    }
    default:
      return MMSYSERR_INVALFLAG;
  }
}

namespace {

// The entries a details call reads or writes: channels times items.
MMRESULT CheckDetails(MixerDevice* d, const MIXERCONTROLDETAILS* details, DWORD entrySize,
                      const MixerControlModel** control, size_t* entries) {
  // Runs before any access to the caller's buffer. cbDetails is the distance between entries and
  // must be at least the size of one.
  if (!details || details->cbStruct < sizeof(MIXERCONTROLDETAILS) || !details->paDetails ||
      details->cbDetails < entrySize)
    return MMSYSERR_INVALPARAM;
  const MixerControlModel* c = d->FindControl(details->dwControlID);
  if (!c) return MIXERR_INVALCONTROL;
  const bool selector = c->type == MIXERCONTROL_CONTROLTYPE_MUX;
  // Fewer channels than the control has are allowed, so 1 works for a stereo volume, but 0 is
  // refused.
  if (details->cChannels < 1 || details->cChannels > c->channels) return MMSYSERR_INVALPARAM;
  if (selector && details->cMultipleItems != c->items.size()) return MMSYSERR_INVALPARAM;
  *control = c;
  *entries = selector ? c->items.size() : details->cChannels;
  return MMSYSERR_NOERROR;
}

}  // namespace

MMRESULT mixerGetControlDetailsW(HMIXEROBJ object, MIXERCONTROLDETAILS* details, DWORD flags) {
  MixerDevice* d = Resolve(object);
  if (!d) return MMSYSERR_INVALHANDLE;
  const DWORD how = flags & 0x0000000F;
  const MixerControlModel* c = nullptr;
  size_t entries = 0;
  if (how == MIXER_GETCONTROLDETAILSF_LISTTEXT) {
    if (MMRESULT r = CheckDetails(d, details, sizeof(MIXERCONTROLDETAILS_LISTTEXTW), &c, &entries)) return r;
    if (c->type != MIXERCONTROL_CONTROLTYPE_MUX) return MMSYSERR_INVALPARAM;
    auto* out = static_cast<uint8_t*>(details->paDetails);
    for (size_t i = 0; i < c->items.size(); ++i, out += details->cbDetails) {
      MIXERCONTROLDETAILS_LISTTEXTW text{};
      text.dwParam1 = c->itemLines[i];
      text.dwParam2 = c->itemTypes[i];
      CopyName(text.szName, c->items[i]);
      // Each entry is built locally and copied bytewise, because the caller's spacing need not
      // keep the entries aligned.
      std::memcpy(out, &text, sizeof text);
    }
    return MMSYSERR_NOERROR;
  }
  if (how != MIXER_GETCONTROLDETAILSF_VALUE) return MMSYSERR_INVALFLAG;
  if (MMRESULT r = CheckDetails(d, details, sizeof(DWORD), &c, &entries)) return r;
  std::vector<uint32_t> values;
  if (!d->Get(c->id, &values) || values.empty()) return MMSYSERR_ERROR;
  auto* out = static_cast<uint8_t*>(details->paDetails);
  for (size_t i = 0; i < entries; ++i, out += details->cbDetails) {
    // Repeats the last value when the device returns fewer than asked for: with one value and two
    // channels, both entries get values[0].
    const DWORD v = values[std::min(i, values.size() - 1)];
    std::memcpy(out, &v, sizeof v);
  }
  return MMSYSERR_NOERROR;
}

MMRESULT mixerSetControlDetails(HMIXEROBJ object, MIXERCONTROLDETAILS* details, DWORD flags) {
  MixerDevice* d = Resolve(object);
  if (!d) return MMSYSERR_INVALHANDLE;
  if ((flags & 0x0000000F) != MIXER_SETCONTROLDETAILSF_VALUE) return MMSYSERR_INVALFLAG;
  const MixerControlModel* c = nullptr;
  size_t entries = 0;
  if (MMRESULT r = CheckDetails(d, details, sizeof(DWORD), &c, &entries)) return r;
  std::vector<uint32_t> values(entries);
  const auto* in = static_cast<const uint8_t*>(details->paDetails);
  for (size_t i = 0; i < entries; ++i, in += details->cbDetails) std::memcpy(&values[i], in, sizeof(DWORD));
  // Any refusal by the device, such as a volume above 0xFFFF on an ALSA card, is reported as an
  // invalid value.
  return d->Set(c->id, values) ? MMSYSERR_NOERROR : MIXERR_INVALVALUE;
}

MMRESULT waveOutMessage(HANDLE, UINT message, DWORD_PTR param1, DWORD_PTR param2) {
  if (message != DRVM_MAPPER_PREFERRED_GET) return MMSYSERR_NOTSUPPORTED;
  if (!param1 || !param2) return MMSYSERR_INVALPARAM;
  // The ALSA lookup returns -1 when it finds no card, and the cast turns that into 0xFFFFFFFF.
  const DWORD id = OnSimulatedCard() ? 0 : static_cast<DWORD>(AlsaDefaultCardIndex());
  std::memcpy(reinterpret_cast<void*>(param1), &id, sizeof id);
  const DWORD status = 0;
  std::memcpy(reinterpret_cast<void*>(param2), &status, sizeof status);
  return MMSYSERR_NOERROR;
}
