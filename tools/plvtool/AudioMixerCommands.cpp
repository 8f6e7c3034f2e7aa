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
#include "tools/plvtool/MixerText.h"

namespace plvtool {
namespace {

// Accepts a plain decimal number and nothing else: "12a", "-1" and values beyond 32 bits are
// refused.
bool ParseValue(const std::string& text, DWORD* value) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && p == end;
}

// Returns 0 to go on, or the result of Fail. It runs before any mixer call, so both setting and
// printing use the chosen card.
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
  // Drops --card and its value wherever they stand; SelectCard has already made sure that the
  // value is there.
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
    // Looks the control up by its id just to learn its type, which decides how the values are laid
    // out.
    MIXERLINECONTROLSW query{sizeof query, 0, id, 1, sizeof control, &control};
    MMRESULT r = mixerGetLineControlsW(mixer, &query, MIXER_GETLINECONTROLSF_ONEBYID);
    if (r == MMSYSERR_NOERROR) {
      // A selector takes one channel with an item per value: three values give 1 channel and 3
      // items. Other controls take a channel per value and no items, and a single value then
      // applies to all channels.
      const bool selector = control.dwControlType == MIXERCONTROL_CONTROLTYPE_MUX;
      MIXERCONTROLDETAILS details{sizeof details, id, selector ? 1 : static_cast<DWORD>(values.size()),
                                  selector ? static_cast<DWORD>(values.size()) : 0, sizeof(DWORD), values.data()};
      r = mixerSetControlDetails(mixer, &details, MIXER_SETCONTROLDETAILSF_VALUE);
    }
    mixerClose(mixer);
    if (r != MMSYSERR_NOERROR) return Fail("setting control " + rest[1] + " failed: " + std::to_string(r));
    // Lets the check below pass, so a successful set goes on to print the mixers with their new
    // values.
    rest.clear();
  }
  if (!rest.empty()) return Fail("unknown argument " + rest[0]);
  PrintMixers();
  return 0;
}

}  // namespace

PLV_COMMAND("audio mixer", "[set ID VALUE...] [--card SPEC]", AudioMixer);

}  // namespace plvtool
