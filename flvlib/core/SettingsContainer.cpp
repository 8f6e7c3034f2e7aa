/*
 * Maps the encoding settings to a tree of four-character atoms and back. Both directions use the
 * same codes, so a code changed in the writer must change in the reader too. The reader checks the
 * structure and the version before it touches the settings, then applies the general groups, and
 * last the parts that depend on the media. Those parts are held against the duration and size
 * stored with the source, so that settings from one clip do not bring unfit cue points, trim or
 * crop to another.
 */
#include "flvlib/core/SettingsContainer.h"

#include <algorithm>

#include "platform/flv/AtomContainer.h"

namespace FLVCore {

using plv::flv::Atom;
using plv::flv::AtomContainer;
using plv::flv::FourCC;

namespace {

constexpr uint8_t kVersion[4] = {0xFF, 0xFF, 0xFF, 0xFE};

// Undoes the cut to 32 bits for times: a stored 0xFFFFFFFF comes back as the 64-bit form of -1,
// not as 4294967295.
uint64_t SignExtended(uint32_t v) { return uint64_t(int64_t(int32_t(v))); }

}  // namespace

std::vector<uint8_t> WriteSettingsContainer(const EncodingSettings& s, Source* source) {
  AtomContainer container;
  Atom& root = container.root();
  root.AddLeaf(FourCC("VERS"), kVersion, sizeof kVersion);
  // The rate is 16.16 fixed point, so 30 frames per second is stored as 1966080.
  root.AddContainer(FourCC("time")).AddU32(FourCC("FPS "), s.frameRate);
  Atom& vide = root.AddContainer(FourCC("vide"));
  vide.AddBool(FourCC("envi"), s.encodeVideo);
  vide.AddU32(FourCC("KEY "), s.keyFrameInterval);
  vide.AddU32(FourCC("RATE"), s.videoBitrate);
  vide.AddU32(FourCC("WIDT"), s.width);
  vide.AddU32(FourCC("HITE"), s.height);
  vide.AddU32(FourCC("CODC"), s.videoCodec);
  vide.AddBool(FourCC("LOCK"), s.lockAspect);
  vide.AddBool(FourCC("ALPH"), s.encodeAlpha);
  vide.AddBool(FourCC("PRCT"), s.sizeInPercent);
  Atom& soun = root.AddContainer(FourCC("soun"));
  soun.AddBool(FourCC("enso"), s.encodeAudio);
  soun.AddU32(FourCC("SRAT"), s.audioBitrate);
  soun.AddBool(FourCC("MONO"), s.mono);
  if (source) {
    Atom& fing = root.AddContainer(FourCC("FING"));
    // Only the low 32 bits of the duration are kept; the reader makes up for this by refusing a
    // match for longer sources.
    fing.AddU32(FourCC("DUR "), uint32_t(source->GetDuration()));
    fing.AddU32(FourCC("HGHT"), source->GetHeight());
    fing.AddU32(FourCC("WDTH"), source->GetWidth());
  }
  for (const CuePoint& cue : s.cuePoints) {
    Atom& c = root.AddContainer(FourCC("CUE "));
    c.AddU32(FourCC("TIME"), uint32_t(cue.time));
    c.AddBool(FourCC("TYPE"), cue.type != 0);
    c.AddText(FourCC("NAME"), cue.name);
    // Names and values are written as alternating siblings with no link but their order, so the
    // reader pairs the i-th PNAM with the i-th PVAL.
    for (const auto& [name, value] : cue.parameters) {
      c.AddText(FourCC("PNAM"), name);
      c.AddText(FourCC("PVAL"), value);
    }
  }
  Atom& crop = root.AddContainer(FourCC("CROP"));
  crop.AddU32(FourCC("TOP "), s.cropTop);
  crop.AddU32(FourCC("LEFT"), s.cropLeft);
  crop.AddU32(FourCC("BOTM"), s.cropBottom);
  crop.AddU32(FourCC("RGHT"), s.cropRight);
  Atom& trim = root.AddContainer(FourCC("TRIM"));
  trim.AddU32(FourCC("IN  "), uint32_t(s.inPoint));
  trim.AddU32(FourCC("OUT "), uint32_t(s.outPoint));
  return container.Serialize();
}

ContainerRead ReadSettingsContainer(const uint8_t* data, size_t size, EncodingSettings& s, Source* source) {
  AtomContainer container;
  if (!data || !container.Parse(data, size)) return ContainerRead::kMalformed;
  const Atom& root = container.root();
  const Atom* vers = root.Child(FourCC("VERS"));
  // Only the first 4 bytes are compared, so a longer version atom passes.
  if (!vers || vers->data.size() < 4 || !std::equal(kVersion, kVersion + 4, vers->data.begin()))
    return ContainerRead::kNoVersion;

  // A missing group leaves its settings as they were.
  if (const Atom* time = root.Child(FourCC("time"))) s.frameRate = Atom::U32(time->Child(FourCC("FPS ")));
  if (const Atom* vide = root.Child(FourCC("vide"))) {
    s.encodeVideo = Atom::Bool(vide->Child(FourCC("envi")));
    s.keyFrameInterval = Atom::U32(vide->Child(FourCC("KEY ")));
    s.videoBitrate = Atom::U32(vide->Child(FourCC("RATE")));
    s.width = Atom::U32(vide->Child(FourCC("WIDT")));
    s.height = Atom::U32(vide->Child(FourCC("HITE")));
    s.videoCodec = Atom::U32(vide->Child(FourCC("CODC")));
    s.lockAspect = Atom::Bool(vide->Child(FourCC("LOCK")));
    s.encodeAlpha = Atom::Bool(vide->Child(FourCC("ALPH")));
    s.sizeInPercent = Atom::Bool(vide->Child(FourCC("PRCT")));
  }
  if (const Atom* soun = root.Child(FourCC("soun"))) {
    s.encodeAudio = Atom::Bool(soun->Child(FourCC("enso")));
    s.audioBitrate = Atom::U32(soun->Child(FourCC("SRAT")));
    s.mono = Atom::Bool(soun->Child(FourCC("MONO")));
  }

  // Both start as true, so without a source or a stored fingerprint the cue points, trim and crop
  // are applied.
  bool durationMatches = true;
  bool sizeMatches = true;
  if (source) {
    if (const Atom* fing = root.Child(FourCC("FING"))) {
      const uint64_t duration = source->GetDuration();
      durationMatches = Atom::U32(fing->Child(FourCC("DUR "))) == duration && duration < (uint64_t(1) << 32);
      sizeMatches = Atom::U32(fing->Child(FourCC("HGHT"))) == source->GetHeight() &&
                    Atom::U32(fing->Child(FourCC("WDTH"))) == source->GetWidth();
    }
  }
  // The stored cue points replace the present ones: a container with a matching duration and no
  // CUE atoms empties the list.
  if (durationMatches) {
    s.cuePoints.clear();
    // Child counts from 1, and a null result ends the loop.
    for (int n = 1; const Atom* c = root.Child(FourCC("CUE "), n); ++n) {
      CuePoint cue;
      cue.time = SignExtended(Atom::U32(c->Child(FourCC("TIME"))));
      cue.type = Atom::Bool(c->Child(FourCC("TYPE"))) ? 1 : 0;
      cue.name = Atom::Text(c->Child(FourCC("NAME")));
      const int count = c->CountChildren(FourCC("PNAM"));
      for (int i = 1; i <= count; ++i)
        cue.parameters.emplace_back(Atom::Text(c->Child(FourCC("PNAM"), i)), Atom::Text(c->Child(FourCC("PVAL"), i)));
      s.cuePoints.push_back(std::move(cue));
    }
    if (const Atom* trim = root.Child(FourCC("TRIM"))) {
      s.inPoint = SignExtended(Atom::U32(trim->Child(FourCC("IN  "))));
      s.outPoint = SignExtended(Atom::U32(trim->Child(FourCC("OUT "))));
    }
  }
  // The crop is tested apart from the duration because its margins are pixels of the source
  // picture.
  if (sizeMatches) {
    if (const Atom* crop = root.Child(FourCC("CROP"))) {
      s.cropTop = Atom::U32(crop->Child(FourCC("TOP ")));
      s.cropLeft = Atom::U32(crop->Child(FourCC("LEFT")));
      s.cropBottom = Atom::U32(crop->Child(FourCC("BOTM")));
      s.cropRight = Atom::U32(crop->Child(FourCC("RGHT")));
    }
  }
  return ContainerRead::kApplied;
}

}  // namespace FLVCore
