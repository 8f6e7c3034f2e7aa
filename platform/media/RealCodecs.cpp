/*
 * Serves fixed tables of codecs, as whole lists or by lookup. Spans and pointers refer to static
 * data, so callers never free them.
 */
#include "platform/media/RealCodecs.h"

#include <strings.h>

namespace rp {

namespace {

constexpr VideoCodec kVideo[] = {
    {"rv10", "RealVideo 1.0", "rv10"},
    {"rv20", "RealVideo G2", "rv20"},
    {"rv30", "RealVideo 8", nullptr},
    {"rv40", "RealVideo 10", nullptr},
};

// The pair of name and flavor is the key and must stay unique, since FindAudioFlavor returns the
// first match. A null encoder marks an entry that is listed only.
constexpr AudioFlavor kAudio[] = {
    {"dnet", "RealAudio AC-3", "music", 0, 64000, 64000, 44100, 4, 1032, "ac3"},
    {"dnet", "RealAudio AC-3", "music", 1, 96000, 96000, 44100, 3, 1032, "ac3"},
    {"dnet", "RealAudio AC-3", "music", 2, 128000, 128000, 44100, 3, 1032, "ac3"},
    {"dnet", "RealAudio AC-3", "music", 3, 192000, 192000, 48000, 3, 1032, "ac3"},
    {"lpcJ", "RealAudio 1.0 (14.4)", "voice", 0, 8000, 8000, 8000, 4, 1032, "real_144"},
    {"cook", "RealAudio 8", "music", 0, 32000, 32000, 44100, 3, 1032, nullptr},
    {"cook", "RealAudio 8", "music", 1, 0, 0, 44100, 3, 1032, nullptr},  // variable: no average
};

}  // namespace

std::span<const VideoCodec> VideoCodecs() { return kVideo; }
std::span<const AudioFlavor> AudioFlavors() { return kAudio; }

const VideoCodec* FindVideoCodec(const char* name) {
  if (!name) return nullptr;
  for (const VideoCodec& c : kVideo)
    if (strcasecmp(c.name, name) == 0) return &c;
  return nullptr;
}

// Both parts must match: "DNET" with flavor 2 finds the 128000 bit/s entry, while flavor 4 finds
// nothing.
const AudioFlavor* FindAudioFlavor(const char* name, uint32_t flavor) {
  if (!name) return nullptr;
  for (const AudioFlavor& a : kAudio)
    if (strcasecmp(a.name, name) == 0 && a.flavor == flavor) return &a;
  return nullptr;
}

}  // namespace rp
