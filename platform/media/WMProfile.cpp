/*
 * Converts profiles between XML text and WMProfile objects. Loading strips the byte order mark and
 * the XML declaration, parses the rest as UTF-8, and lets ReadStream fill one configuration per
 * streamconfig element, with ReadVideo or ReadAudio building the format block. Writing walks the
 * same structure in the other direction, so element and attribute names must agree on both sides.
 * Most absent numbers take a default, but a missing type GUID, media type element or property
 * value rejects the whole profile.
 */
#include "platform/media/WMProfile.h"

#include <charconv>
#include <cstring>
#include <string_view>

#include "platform/com/Guid.h"
#include "platform/win32/WideChar.h"
#include "platform/xml/XmlDocument.h"

namespace {

using Element = XmlDocument::Element;

// Looks at direct children only and returns the first match; the pointer is into the parsed
// document and lives no longer than it.
const Element* Child(const Element& e, const char* name) {
  for (const Element& c : e.children)
    if (c.name == name) return &c;
  return nullptr;
}

// A decimal attribute; false when missing or not a number in range.
template <typename T>
bool Number(const Element& e, const char* name, T* out) {
  const std::u16string* v = e.Attribute(name);
  if (!v) return false;
  const std::string text = Utf16ToUtf8(*v);
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: an empty string, "12px" or a leading space fails, as does
  // "-1" for an unsigned type. *out changes only on success.
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  *out = value;
  return true;
}

// A malformed or out-of-range attribute gives the fallback just as a missing one does, so callers
// cannot tell the cases apart.
template <typename T>
T NumberOr(const Element& e, const char* name, T fallback) {
  T v = fallback;
  return Number(e, name, &v) ? v : fallback;
}

bool GuidAttribute(const Element& e, const char* name, GUID* out) {
  const std::u16string* v = e.Attribute(name);
  return v && GuidFromString(Utf16ToUtf8(*v).c_str(), out);
}

std::u16string TextOr(const Element& e, const char* name) {
  const std::u16string* v = e.Attribute(name);
  return v ? *v : std::u16string();
}

// Packs four printable ASCII characters with the first in the lowest byte, hence the loop from the
// last one down: "ABCD" gives 0x44434241. Any other length or character gives 0.
DWORD FourCCText(const std::u16string& text) {
  if (text.size() != 4) return 0;
  DWORD v = 0;
  for (int i = 3; i >= 0; --i) {
    if (text[static_cast<size_t>(i)] < 0x20 || text[static_cast<size_t>(i)] > 0x7E) return 0;
    v = (v << 8) | static_cast<BYTE>(text[static_cast<size_t>(i)]);
  }
  return v;
}

// Needs both nested header elements, while their attributes may be absent. Sizes must lie in
// 0..8192, so a negative height is refused and 0 passes.
bool ReadVideo(const Element& type, WMStreamConfig* s) {
  const Element* vih = Child(type, "videoinfoheader");
  const Element* bih = vih ? Child(*vih, "bitmapinfoheader") : nullptr;
  if (!bih) return false;
  VIDEOINFOHEADER v{};
  v.dwBitRate = NumberOr<uint32_t>(*vih, "dwbitrate", 0);
  v.dwBitErrorRate = NumberOr<uint32_t>(*vih, "dwbiterrorrate", 0);
  v.AvgTimePerFrame = NumberOr<int64_t>(*vih, "avgtimeperframe", 0);
  v.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  v.bmiHeader.biWidth = NumberOr<int32_t>(*bih, "biwidth", 0);
  v.bmiHeader.biHeight = NumberOr<int32_t>(*bih, "biheight", 0);
  v.bmiHeader.biPlanes = NumberOr<uint16_t>(*bih, "biplanes", 1);
  v.bmiHeader.biBitCount = NumberOr<uint16_t>(*bih, "bibitcount", 24);
  v.bmiHeader.biCompression = FourCCText(TextOr(*bih, "bicompression"));
  if (v.AvgTimePerFrame < 0 || v.bmiHeader.biWidth < 0 || v.bmiHeader.biWidth > 8192 || v.bmiHeader.biHeight < 0 ||
      v.bmiHeader.biHeight > 8192)
    return false;
  // Both rectangles cover the full picture: 320 by 240 gives {0, 0, 320, 240}.
  v.rcSource = {0, 0, v.bmiHeader.biWidth, v.bmiHeader.biHeight};
  v.rcTarget = v.rcSource;
  s->mediaType.SetFormatType(&FORMAT_VideoInfo);
  return s->mediaType.SetFormat(&v, sizeof(v));
}

// More than 8 channels or 192000 samples a second fails the stream. Fields not read here stay zero
// from the initializer.
bool ReadAudio(const Element& type, WMStreamConfig* s) {
  const Element* w = Child(type, "waveformatex");
  if (!w) return false;
  WAVEFORMATEX f{};
  f.wFormatTag = NumberOr<uint16_t>(*w, "wFormatTag", 0);
  f.nChannels = NumberOr<uint16_t>(*w, "nChannels", 0);
  f.nSamplesPerSec = NumberOr<uint32_t>(*w, "nSamplesPerSec", 0);
  f.nAvgBytesPerSec = NumberOr<uint32_t>(*w, "nAvgBytesPerSec", 0);
  f.nBlockAlign = NumberOr<uint16_t>(*w, "nBlockAlign", 0);
  f.wBitsPerSample = NumberOr<uint16_t>(*w, "wBitsPerSample", 0);
  if (f.nChannels > 8 || f.nSamplesPerSec > 192000) return false;
  s->mediaType.SetFormatType(&FORMAT_WaveFormatEx);
  return s->mediaType.SetFormat(&f, sizeof(f));
}

// The major type is set first because IsVideo, IsAudio and IsScript test it to choose the format
// reader at the end; a stream of another major type fails. On failure *s may be partly filled, and
// the caller discards it.
bool ReadStream(const Element& e, WMStreamConfig* s) {
  GUID major{};
  if (!GuidAttribute(e, "majortype", &major)) return false;
  s->mediaType.SetType(&major);
  s->streamNumber = NumberOr<uint16_t>(e, "streamnumber", 0);
  s->streamName = TextOr(e, "streamname");
  s->connectionName = TextOr(e, "inputname");
  s->bitrate = NumberOr<uint32_t>(e, "bitrate", 0);
  s->bufferWindow = NumberOr<uint32_t>(e, "bufferwindow", 0);
  if (const Element* props = Child(e, "videomediaprops")) {
    s->maxKeyFrameSpacing = NumberOr<int64_t>(*props, "maxkeyframespacing", 0);
    s->quality = NumberOr<uint32_t>(*props, "quality", 0);
  }
  for (const Element& c : e.children) {
    if (c.name != "property") continue;
    WMVaultValue v;
    // A type other than "bool", or none, counts as a number. The value itself is decimal for both
    // types.
    v.type = TextOr(c, "type") == u"bool" ? WMVaultValue::kBool : WMVaultValue::kDword;
    if (!Number(c, "value", &v.value)) return false;
    const std::u16string name = TextOr(c, "name");
    if (name.empty() || name.size() > 64) return false;
    // A repeated name replaces the earlier value.
    s->vault[name] = v;
  }
  const Element* type = Child(e, "wmmediatype");
  if (!type) return false;
  GUID subtype{};
  if (!GuidAttribute(*type, "subtype", &subtype)) return false;
  s->mediaType.SetSubtype(&subtype);
  s->mediaType.bFixedSizeSamples = NumberOr<int32_t>(*type, "bfixedsizesamples", 0) != 0;
  s->mediaType.bTemporalCompression = NumberOr<int32_t>(*type, "btemporalcompression", 0) != 0;
  s->mediaType.lSampleSize = NumberOr<uint32_t>(*type, "lsamplesize", 0);
  if (s->IsVideo()) return ReadVideo(*type, s);
  if (s->IsAudio()) return ReadAudio(*type, s);
  if (s->IsScript()) {
    s->mediaType.SetFormatType(&WMFORMAT_Script);
    return true;
  }
  return false;
}

// Tabs and line breaks become character references because an XML parser turns raw ones inside an
// attribute into spaces, and the text would not read back the same.
void Escape(std::u16string* out, const std::u16string& text) {
  for (char16_t c : text) {
    switch (c) {
      case u'&': *out += u"&amp;"; break;
      case u'<': *out += u"&lt;"; break;
      case u'>': *out += u"&gt;"; break;
      case u'"': *out += u"&quot;"; break;
      case u'\t': *out += u"&#9;"; break;
      case u'\n': *out += u"&#10;"; break;
      case u'\r': *out += u"&#13;"; break;
      default: *out += c;
    }
  }
}

std::u16string Attr(const char* name, const std::u16string& value) {
  std::u16string out = u" " + Utf8ToUtf16(name) + u"=\"";
  Escape(&out, value);
  return out + u"\"";
}

// For numbers only. Text has to be passed as a std::u16string: a bare u"" literal would match this
// template better than the overload above, and std::to_string does not take it.
template <typename T>
std::u16string Attr(const char* name, T value) {
  return Attr(name, Utf8ToUtf16(std::to_string(value)));
}

std::u16string GuidText(REFGUID g) {
  char buffer[39];
  GuidToString(g, buffer);
  return Utf8ToUtf16(buffer);
}

}  // namespace

// A null value pointer just tests for the name; on a miss *value is left alone.
bool WMStreamConfig::GetProperty(const std::u16string& name, WMVaultValue* value) const {
  const auto it = vault.find(name);
  if (it == vault.end()) return false;
  if (value) *value = it->second;
  return true;
}

// The length is checked as well as the type, since a shorter block would be read past its end. The
// pointer is into the media type's own block, so it must not be used after that block is replaced.
const VIDEOINFOHEADER* WMStreamConfig::VideoInfo() const {
  if (mediaType.formattype != FORMAT_VideoInfo || mediaType.FormatLength() < sizeof(VIDEOINFOHEADER)) return nullptr;
  return reinterpret_cast<const VIDEOINFOHEADER*>(mediaType.Format());
}

const WAVEFORMATEX* WMStreamConfig::WaveFormat() const {
  if (mediaType.formattype != FORMAT_WaveFormatEx || mediaType.FormatLength() < sizeof(WAVEFORMATEX)) return nullptr;
  return reinterpret_cast<const WAVEFORMATEX*>(mediaType.Format());
}

// *out is emptied first and set only after every stream has been read, so a failed load never
// leaves a partial profile there.
HRESULT WMProfileManager::LoadProfileByData(const char16_t* text, std::shared_ptr<WMProfile>* out) const {
  if (!text || !out) return E_POINTER;
  out->reset();
  size_t n = 0;
  while (text[n] && n <= kMaxTextUnits) ++n;
  // The scan stops one unit past the limit: 1048576 units pass, while longer text ends with n at
  // 1048577 and is refused without looking for its end.
  if (n > kMaxTextUnits) return NS_E_INVALID_PROFILE;
  std::u16string_view view(text, n);
  if (!view.empty() && view[0] == 0xFEFF) view.remove_prefix(1);
  // The declaration names UTF-16; the text reaches the parser as UTF-8.
  if (view.substr(0, 5) == u"<?xml") {
    const size_t end = view.find(u"?>");
    if (end == std::u16string_view::npos) return NS_E_INVALID_PROFILE;
    view.remove_prefix(end + 2);
  }
  const std::string bytes = Utf16ToUtf8(view);
  XmlDocument doc;
  if (FAILED(doc.LoadBytes(bytes.data(), bytes.size())) || !doc.Root() || doc.Root()->name != "profile")
    return NS_E_INVALID_PROFILE;
  const Element& root = *doc.Root();
  auto profile = std::make_shared<WMProfile>();
  profile->name = TextOr(root, "name");
  profile->description = TextOr(root, "description");
  // The attribute is decimal, so the default 0x00090000 appears in profile text as 589824.
  profile->version = NumberOr<uint32_t>(root, "version", 0x00090000);
  for (const Element& e : root.children) {
    if (e.name != "streamconfig") continue;
    // Tested before reading, so a 65th stream fails the whole load instead of being dropped.
    if (profile->streams.size() >= kMaxStreams) return NS_E_INVALID_PROFILE;
    WMStreamConfig stream;
    if (!ReadStream(e, &stream)) return NS_E_INVALID_PROFILE;
    profile->streams.push_back(std::move(stream));
  }
  *out = std::move(profile);
  return S_OK;
}

// Each attribute that Attr returns starts with a space, so the pieces can simply be joined. The
// vault is a sorted map, so properties come out in name order and equal profiles give equal text.
std::u16string WMProfileText(const WMProfile& p) {
  std::u16string t = u"<profile" + Attr("version", p.version) + u" storageformat=\"1\"" + Attr("name", p.name) +
                     Attr("description", p.description) + u">\r\n";
  for (const WMStreamConfig& s : p.streams) {
    t += u"  <streamconfig" + Attr("majortype", GuidText(s.mediaType.majortype)) +
         Attr("streamnumber", s.streamNumber) + Attr("streamname", s.streamName) +
         Attr("inputname", s.connectionName) + Attr("bitrate", s.bitrate) + Attr("bufferwindow", s.bufferWindow) +
         u">\r\n";
    for (const auto& [name, v] : s.vault)
      t += u"    <property" + Attr("name", name) +
           Attr("type", std::u16string(v.type == WMVaultValue::kBool ? u"bool" : u"dword")) + Attr("value", v.value) +
           u"/>\r\n";
    if (s.IsVideo())
      t += u"    <videomediaprops" + Attr("maxkeyframespacing", s.maxKeyFrameSpacing) + Attr("quality", s.quality) +
           u"/>\r\n";
    t += u"    <wmmediatype" + Attr("subtype", GuidText(s.mediaType.subtype)) +
         Attr("bfixedsizesamples", s.mediaType.bFixedSizeSamples ? 1 : 0) +
         Attr("btemporalcompression", s.mediaType.bTemporalCompression ? 1 : 0) +
         Attr("lsamplesize", s.mediaType.lSampleSize) + u">\r\n";
    // A stream with neither format block, such as a script stream, gets an empty wmmediatype
    // element.
    if (const VIDEOINFOHEADER* v = s.VideoInfo()) {
      std::u16string fourcc;
      // Undoes FourCCText, lowest byte first. Zero bytes are left out, so a compression of 0 is
      // written as empty text, which reads back as 0.
      for (int i = 0; i < 4; ++i) {
        const char16_t c = static_cast<char16_t>((v->bmiHeader.biCompression >> (8 * i)) & 0xFF);
        if (c) fourcc += c;
      }
      t += u"      <videoinfoheader" + Attr("dwbitrate", v->dwBitRate) + Attr("dwbiterrorrate", v->dwBitErrorRate) +
           Attr("avgtimeperframe", v->AvgTimePerFrame) + u">\r\n" + u"        <bitmapinfoheader" +
           Attr("biwidth", v->bmiHeader.biWidth) + Attr("biheight", v->bmiHeader.biHeight) +
           Attr("biplanes", v->bmiHeader.biPlanes) + Attr("bibitcount", v->bmiHeader.biBitCount) +
           Attr("bicompression", fourcc) + u"/>\r\n      </videoinfoheader>\r\n";
    } else if (const WAVEFORMATEX* w = s.WaveFormat()) {
      t += u"      <waveformatex" + Attr("wFormatTag", w->wFormatTag) + Attr("nChannels", w->nChannels) +
           Attr("nSamplesPerSec", w->nSamplesPerSec) + Attr("nAvgBytesPerSec", w->nAvgBytesPerSec) +
           Attr("nBlockAlign", w->nBlockAlign) + Attr("wBitsPerSample", w->wBitsPerSample) + u"/>\r\n";
    }
    t += u"    </wmmediatype>\r\n  </streamconfig>\r\n";
  }
  return t + u"</profile>\r\n";
}

// Meant for two calls: one with a null buffer to learn the size, one to get the text. A buffer
// that is too short stays untouched, and *length then reports the size needed.
HRESULT WMProfileManager::SaveProfile(const WMProfile& profile, char16_t* buffer, uint32_t* length) const {
  if (!length) return E_POINTER;
  const std::u16string text = WMProfileText(profile);
  const uint32_t needed = static_cast<uint32_t>(text.size() + 1);
  if (!buffer) {
    *length = needed;
    return S_OK;
  }
  if (*length < needed) {
    *length = needed;
    return E_INVALIDARG;
  }
  // c_str() ends with a terminator, which the extra unit in needed copies along.
  std::memcpy(buffer, text.c_str(), needed * sizeof(char16_t));
  *length = needed;
  return S_OK;
}

std::vector<WMCodecFormat> WMProfileManager::GetCodecFormats() const {
  // Windows Media Audio 2 at the rates its encoder here takes.
  static const struct {
    uint32_t rate, channels, bitrate;
  } kFormats[] = {{44100, 2, 128000}, {44100, 2, 96000}, {44100, 2, 64000}, {44100, 2, 48000}, {32000, 2, 32000},
                  {22050, 2, 32000},  {22050, 1, 20000}, {16000, 1, 16000}, {11025, 1, 10000}, {8000, 1, 8000}};
  std::vector<WMCodecFormat> out;
  for (const auto& f : kFormats) {
    WMCodecFormat c;
    c.wave.wFormatTag = 353;
    c.wave.nChannels = static_cast<WORD>(f.channels);
    c.wave.nSamplesPerSec = f.rate;
    c.wave.nAvgBytesPerSec = f.bitrate / 8;
    // The bytes that 2048 sample frames take at this bit rate, rounded down. For 128000 bits at
    // 44100 Hz that is 16000 * 2048 / 44100 = 743. Multiplying first keeps the precision, and the
    // largest product, 32768000, fits 32 bits.
    c.wave.nBlockAlign = static_cast<WORD>(f.bitrate / 8 * 2048 / f.rate);
    c.wave.wBitsPerSample = 16;
    c.bitrate = f.bitrate;
    // Integer division shortens the rates in the text: 44100 shows as 44 kHz and 11025 as 11 kHz,
    // so read the exact rate from the wave format.
    c.description = Utf8ToUtf16(std::to_string(f.bitrate / 1000) + " kbps, " + std::to_string(f.rate / 1000) +
                                " kHz, " + (f.channels == 2 ? "stereo" : "mono"));
    out.push_back(c);
  }
  return out;
}

std::unique_ptr<WMProfileManager> WMCreateProfileManager() { return std::make_unique<WMProfileManager>(); }
