// `audio mixer`: the mixer devices with every control and its values, as the
// mixer calls give them; `audio mixer set ID VALUE...` sets a control of the
// first device (one value for all channels, one per channel, or one per
// selector item).
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/audio/AudioCard.h"
#include "platform/audio/Mixer.h"
#include "platform/win32/WideChar.h"
#include "tools/plvtool/Command.h"

namespace plvtool {
namespace {

std::string Text(const WCHAR* s) { return Utf16ToUtf8(std::u16string_view(s)); }

const char* TypeName(DWORD type) {
  switch (type) {
    case MIXERCONTROL_CONTROLTYPE_VOLUME: return "VOLUME";
    case MIXERCONTROL_CONTROLTYPE_MUTE: return "MUTE";
    case MIXERCONTROL_CONTROLTYPE_MUX: return "MUX";
    default: return "OTHER";
  }
}

void PrintControls(HMIXER mixer, const MIXERLINEW& line) {
  if (line.cControls == 0) return;
  std::vector<MIXERCONTROLW> controls(line.cControls);
  MIXERLINECONTROLSW query{sizeof query, line.dwLineID, 0, line.cControls, sizeof(MIXERCONTROLW), controls.data()};
  if (mixerGetLineControlsW(mixer, &query, MIXER_GETLINECONTROLSF_ALL) != MMSYSERR_NOERROR) return;
  for (const MIXERCONTROLW& c : controls) {
    const bool selector = c.dwControlType == MIXERCONTROL_CONTROLTYPE_MUX;
    const DWORD channels = c.fdwControl & MIXERCONTROL_CONTROLF_UNIFORM ? 1 : line.cChannels;
    std::vector<DWORD> values(selector ? c.cMultipleItems : channels);
    MIXERCONTROLDETAILS details{sizeof details, c.dwControlID, channels, selector ? c.cMultipleItems : 0,
                                sizeof(DWORD), values.data()};
    std::printf("mixer-control %u line \"%s\" type %s value", c.dwControlID, Text(line.szName).c_str(),
                TypeName(c.dwControlType));
    if (mixerGetControlDetailsW(mixer, &details, MIXER_GETCONTROLDETAILSF_VALUE) == MMSYSERR_NOERROR)
      for (DWORD v : values) std::printf(" %u", v);
    std::printf("\n");
  }
}

bool ParseValue(const std::string& text, DWORD* value) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && p == end;
}

int SelectCard(const Args& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--card") continue;
    if (i + 1 >= args.size()) return Fail("--card needs a spec");
    std::string error;
    if (!plv::audio::SelectAudioCard(args[i + 1], &error)) return Fail(error);
  }
  return 0;
}

int AudioMixer(const Args& args) {
  if (int r = SelectCard(args)) return r;
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--card") {
      ++i;
      continue;
    }
    rest.push_back(args[i]);
  }
  if (!rest.empty() && rest[0] == "set") {
    if (rest.size() < 3) return Fail("usage: audio mixer set ID VALUE... [--card SPEC]");
    DWORD id = 0;
    std::vector<DWORD> values(rest.size() - 2);
    bool ok = ParseValue(rest[1], &id);
    for (size_t i = 2; i < rest.size(); ++i) ok = ok && ParseValue(rest[i], &values[i - 2]);
    if (!ok) return Fail("bad control id or value");
    HMIXER mixer = nullptr;
    if (mixerOpen(&mixer, 0, 0, 0, MIXER_OBJECTF_MIXER) != MMSYSERR_NOERROR) return Fail("no mixer");
    MIXERCONTROLW control{};
    MIXERLINECONTROLSW query{sizeof query, 0, id, 1, sizeof control, &control};
    MMRESULT r = mixerGetLineControlsW(mixer, &query, MIXER_GETLINECONTROLSF_ONEBYID);
    if (r == MMSYSERR_NOERROR) {
      const bool selector = control.dwControlType == MIXERCONTROL_CONTROLTYPE_MUX;
      MIXERCONTROLDETAILS details{sizeof details, id, selector ? 1 : static_cast<DWORD>(values.size()),
                                  selector ? static_cast<DWORD>(values.size()) : 0, sizeof(DWORD), values.data()};
      r = mixerSetControlDetails(mixer, &details, MIXER_SETCONTROLDETAILSF_VALUE);
    }
    mixerClose(mixer);
    if (r != MMSYSERR_NOERROR) return Fail("setting control " + rest[1] + " failed: " + std::to_string(r));
    rest.clear();
  }
  if (!rest.empty()) return Fail("unknown argument " + rest[0]);
  const UINT count = mixerGetNumDevs();
  for (UINT n = 0; n < count; ++n) {
    MIXERCAPSW caps{};
    if (mixerGetDevCapsW(n, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
    std::printf("mixer %u \"%s\"\n", n, Text(caps.szPname).c_str());
    HMIXER mixer = nullptr;
    if (mixerOpen(&mixer, n, 0, 0, MIXER_OBJECTF_MIXER) != MMSYSERR_NOERROR) continue;
    for (DWORD d = 0; d < caps.cDestinations; ++d) {
      MIXERLINEW line{};
      line.cbStruct = sizeof line;
      line.dwDestination = d;
      if (mixerGetLineInfoW(mixer, &line, MIXER_GETLINEINFOF_DESTINATION) != MMSYSERR_NOERROR) continue;
      PrintControls(mixer, line);
      for (DWORD s = 0; s < line.cConnections; ++s) {
        MIXERLINEW source{};
        source.cbStruct = sizeof source;
        source.dwDestination = d;
        source.dwSource = s;
        if (mixerGetLineInfoW(mixer, &source, MIXER_GETLINEINFOF_SOURCE) == MMSYSERR_NOERROR)
          PrintControls(mixer, source);
      }
    }
    mixerClose(mixer);
  }
  return 0;
}

}  // namespace

PLV_COMMAND("audio mixer", "[set ID VALUE...] [--card SPEC]", AudioMixer);

}  // namespace plvtool
