/*
 * Prints the audio mixers of the machine as text. PrintMixers walks the devices, the destination
 * lines of each and the source lines connected to each destination, and hands every line it can
 * read to PrintControls, which prints the controls with their current values. A device, line or
 * value that cannot be read is left out, and the walk goes on.
 */
#include "tools/plvtool/MixerText.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/audio/Mixer.h"
#include "platform/win32/WideChar.h"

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
  // The caller provides the array: the query must state the line's exact control count and the
  // size of one entry.
  MIXERLINECONTROLSW query{sizeof query, line.dwLineID, 0, line.cControls, sizeof(MIXERCONTROLW), controls.data()};
  if (mixerGetLineControlsW(mixer, &query, MIXER_GETLINECONTROLSF_ALL) != MMSYSERR_NOERROR) return;
  for (const MIXERCONTROLW& c : controls) {
    const bool selector = c.dwControlType == MIXERCONTROL_CONTROLTYPE_MUX;
    // A uniform control has one value for all channels; others have one per channel, so a stereo
    // volume prints two numbers.
    const DWORD channels = c.fdwControl & MIXERCONTROL_CONTROLF_UNIFORM ? 1 : line.cChannels;
    // A MUX has one value per selectable item instead: three inputs print three numbers.
    std::vector<DWORD> values(selector ? c.cMultipleItems : channels);
    MIXERCONTROLDETAILS details{sizeof details, c.dwControlID, channels, selector ? c.cMultipleItems : 0,
                                sizeof(DWORD), values.data()};
    std::printf("mixer-control %u line \"%s\" type %s value", c.dwControlID, Text(line.szName).c_str(),
                TypeName(c.dwControlType));
    // If the values cannot be read, the line still ends properly, just without numbers.
    if (mixerGetControlDetailsW(mixer, &details, MIXER_GETCONTROLDETAILSF_VALUE) == MMSYSERR_NOERROR)
      for (DWORD v : values) std::printf(" %u", v);
    std::printf("\n");
  }
}

}  // namespace

void PrintMixers() {
  const UINT count = mixerGetNumDevs();
  for (UINT n = 0; n < count; ++n) {
    MIXERCAPSW caps{};
    if (mixerGetDevCapsW(n, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
    // Printed before the open, so a device that cannot be opened is still listed.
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
}

}  // namespace plvtool
