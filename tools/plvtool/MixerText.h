// The mixer devices as text: "mixer N "NAME"" per device, then one
// "mixer-control ID line "LINE" type VOLUME|MUTE|MUX value V..." per control.
#pragma once

namespace plvtool {

void PrintMixers();

}  // namespace plvtool
