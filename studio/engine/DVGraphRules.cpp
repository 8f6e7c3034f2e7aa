/*
 * Pure decision functions over plain values: they hold no state, touch no device and depend only
 * on their arguments and constant tables. Format selection filters each offer through the size
 * limits per subtype and then compares sizes, and its result can be looked up among the preview
 * formats. The others turn company ids, connector types, positions and event codes into names,
 * numbers or result codes.
 */
#include "studio/engine/DVGraphRules.h"

#include <cstdlib>

namespace dvgraph {
namespace {

struct Preferred {
  GUID subtype;
  int32_t maxWidth, maxHeight;
};
// Upper size limits looked up by subtype. The order of the rows does not rank the formats, as each
// subtype occurs once.
constexpr Preferred kPreferred[] = {
    {MEDIASUBTYPE_dvsd, 720, 480}, {MEDIASUBTYPE_YUY2, 320, 240},   {MEDIASUBTYPE_UYVY, 320, 240},
    {MEDIASUBTYPE_YVYU, 320, 240}, {MEDIASUBTYPE_ARGB32, 320, 240}, {MEDIASUBTYPE_RGB32, 320, 240},
};

struct Vendor {
  const char16_t* name;
  uint8_t id[3];
};
constexpr Vendor kVendors[] = {
    {u"JVC", {0x00, 0x80, 0x88}},     {u"Sony", {0x08, 0x00, 0x46}},      {u"Canon", {0x00, 0x00, 0x85}},
    {u"Sharp", {0x08, 0x00, 0x1F}},   {u"Panasonic", {0x00, 0x20, 0xD9}}, {u"Panasonic", {0x00, 0xD0, 0x60}},
    {u"Samsung", {0x00, 0x00, 0xF0}}, {u"Samsung", {0x00, 0x02, 0x78}},   {u"Samsung", {0x00, 0x09, 0x18}},
    {u"Samsung", {0x00, 0xE0, 0x64}},
};
constexpr Vendor kPanasonicOld = {u"Panasonic", {0x00, 0x80, 0x45}};

bool SameId(const uint8_t a[3], const uint8_t b[3]) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

bool IsVideoFormatType(REFGUID type) {
  return type == FORMAT_VideoInfo || type == FORMAT_VideoInfo2 || type == FORMAT_MPEGVideo ||
         type == FORMAT_MPEG2Video;
}

bool Fits(const OfferedFormat& f) {
  if (!IsVideoFormatType(f.formatType)) return false;
  // Video heights may be negative for top-down pictures. Widening to 64 bits first keeps the
  // magnitude of the smallest int32 representable.
  int64_t height = std::llabs(int64_t(f.height));
  for (const Preferred& p : kPreferred)
    if (f.subtype == p.subtype) return f.width > 0 && f.width <= p.maxWidth && height > 0 && height <= p.maxHeight;
  return false;
}

}  // namespace

// The first fit stands until a later one is both wider and taller, so the order of the offers
// matters. After a dvsd of 360 x 240, one of 720 x 240 does not replace it, but one of 720 x 480
// does.
int ChooseCaptureFormat(const std::vector<OfferedFormat>& offered) {
  int choice = -1;
  for (size_t i = 0; i < offered.size(); ++i) {
    if (!Fits(offered[i])) continue;
    if (choice < 0 || (offered[i].width > offered[choice].width &&
                       std::llabs(int64_t(offered[i].height)) > std::llabs(int64_t(offered[choice].height))))
      choice = static_cast<int>(i);
  }
  return choice;
}

// Unlike the choice above, heights are compared with their sign, so 240 and -240 do not match.
int MatchPreviewFormat(const std::vector<OfferedFormat>& preview, const OfferedFormat& chosen) {
  for (size_t i = 0; i < preview.size(); ++i)
    if (preview[i].subtype == chosen.subtype && preview[i].width == chosen.width &&
        preview[i].height == chosen.height)
      return static_cast<int>(i);
  return -1;
}

int32_t DeviceTypeOfCapability(int32_t capability) {
  if (capability == 4104) return 1;
  if (capability == 4996) return 0;
  return 2;
}

// The returned pointer refers to a string literal and must not be freed.
const char16_t* CamcorderVendor(const uint8_t companyId[3], bool withPanasonic008045) {
  for (const Vendor& v : kVendors)
    if (SameId(v.id, companyId)) return v.name;
  if (withPanasonic008045 && SameId(kPanasonicOld.id, companyId)) return kPanasonicOld.name;
  return nullptr;
}

std::u16string CamcorderName(const uint8_t companyId[3]) {
  const char16_t* vendor = CamcorderVendor(companyId, false);
  return vendor ? std::u16string(vendor) + u" Camcorder" : std::u16string();
}

// The kind is the offset from the tuner constant plus one, so S-Video, at offset 2, gives 3. Video
// and audio share the numbers 1 to 5; a caller must tell them apart by the physical type. `name`
// is written in every case and may not be null.
int32_t CrossbarInputKind(int32_t physicalType, std::u16string* name) {
  static const char16_t* const kVideo[] = {u"Tuner", u"Composite", u"S-Video", u"RGB", u"YRYBY"};
  static const char16_t* const kAudio[] = {u"Tuner", u"Line", u"Mic", u"Digital", u"SPDIF"};
  if (physicalType >= PhysConn_Video_Tuner && physicalType < PhysConn_Video_Tuner + 5) {
    *name = kVideo[physicalType - PhysConn_Video_Tuner];
    return physicalType - PhysConn_Video_Tuner + 1;
  }
  if (physicalType >= PhysConn_Audio_Tuner && physicalType <= PhysConn_Audio_SPDIFDigital) {
    *name = kAudio[physicalType - PhysConn_Audio_Tuner];
    return physicalType - PhysConn_Audio_Tuner + 1;
  }
  *name = u"Unknown";
  return 0;
}

// The early returns leave only 0 < position < duration for the division, which rounds down: 45 of
// 60 seconds give 75, 1 of 3 gives 33. A position at or past the end gives 100 even before
// `finished` is set.
int32_t ProgressPercent(int64_t positionSeconds, int64_t durationSeconds, bool finished) {
  if (finished) return 100;
  if (durationSeconds < 1) return 0;
  if (positionSeconds >= durationSeconds) return 100;
  if (positionSeconds <= 0) return 0;
  return static_cast<int32_t>(positionSeconds * 100 / durationSeconds);
}

// After a failed wait the event code is ignored and only `aborted` counts; after a successful wait
// it is the reverse. Codes other than the two abort events, EC_COMPLETE among them, give 0.
HRESULT CompletionResult(bool waitFailed, LONG eventCode, bool aborted) {
  if (waitFailed) return aborted ? kAbortedByUser : kGraphError;
  if (eventCode == EC_USERABORT) return kAbortedByUser;
  if (eventCode == EC_ERRORABORT) return kGraphError;
  return 0;
}

}  // namespace dvgraph
