// Windows Media profiles: a profile is a list of stream configurations
// (media type, bit rate, buffer window, the writer input's connection name,
// video quality and a small property vault), read from and written as the
// profile XML of .prx files. The profile manager turns profile text
// (UTF-16, NUL-terminated) into a profile and back, and lists the formats of
// the audio codec it can encode.
//
// Lifecycle: WMCreateProfileManager -> LoadProfileByData (a new profile,
// shared) -> read or changed by its owner -> SaveProfile -> released with the
// last reference.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dshow/DShowTypes.h"
#include "platform/dshow/MediaType.h"
#include "platform/win32/ResultCodes.h"

// The script stream's major and format types ("scmd").
inline constexpr GUID WMMEDIATYPE_Script = FourCCGuid("scmd");
inline constexpr GUID WMFORMAT_Script = {0x5C8510F2, 0xDEBE, 0x4CA7, {0xBB, 0xA5, 0xF0, 0x7A, 0x10, 0x4F, 0x8D, 0xFF}};

// Result codes of the profile reader.
inline constexpr HRESULT NS_E_INVALID_PROFILE = static_cast<HRESULT>(0xC00D0BC6);

// One value of a stream's property vault (booleans and numbers).
struct WMVaultValue {
  enum Type : int32_t { kBool = 0, kDword = 1 } type = kDword;
  uint32_t value = 0;
};

class WMStreamConfig {
 public:
  CMediaType mediaType;
  std::u16string streamName;
  std::u16string connectionName;  // the writer input: "Audio409", "Video409", "Script409"
  uint16_t streamNumber = 0;
  uint32_t bitrate = 0;
  uint32_t bufferWindow = 0;
  // Video only (IWMVideoMediaProps): key-frame spacing (100 ns) and quality 0..100.
  int64_t maxKeyFrameSpacing = 0;
  uint32_t quality = 0;
  std::map<std::u16string, WMVaultValue> vault;  // "_VBRENABLED", "_VBRQUALITY", ...

  bool IsVideo() const { return mediaType.majortype == MEDIATYPE_Video; }
  bool IsAudio() const { return mediaType.majortype == MEDIATYPE_Audio; }
  bool IsScript() const { return mediaType.majortype == WMMEDIATYPE_Script; }
  // The vault's value; false when the name is not there.
  bool GetProperty(const std::u16string& name, WMVaultValue* value) const;
  // Null unless the format block holds one.
  const VIDEOINFOHEADER* VideoInfo() const;
  const WAVEFORMATEX* WaveFormat() const;
};

class WMProfile {
 public:
  std::u16string name;
  std::u16string description;
  uint32_t version = 0x00090000;
  std::vector<WMStreamConfig> streams;

  uint32_t GetStreamCount() const { return static_cast<uint32_t>(streams.size()); }
};

// One format the audio codec offers: its wave format and bit rate.
struct WMCodecFormat {
  WAVEFORMATEX wave{};
  uint32_t bitrate = 0;
  std::u16string description;
};

class WMProfileManager {
 public:
  // Profiles hold at most this many streams; profile text at most this many units.
  static constexpr size_t kMaxStreams = 64;
  static constexpr size_t kMaxTextUnits = 1u << 20;

  // NS_E_INVALID_PROFILE for text that is not a profile; E_POINTER for nulls.
  HRESULT LoadProfileByData(const char16_t* text, std::shared_ptr<WMProfile>* profile) const;
  // The size in units with its terminator first (buffer null), then the text.
  HRESULT SaveProfile(const WMProfile& profile, char16_t* buffer, uint32_t* length) const;
  // IWMCodecInfo for audio: the formats of Windows Media Audio 2 (tag 353).
  std::vector<WMCodecFormat> GetCodecFormats() const;
};

std::unique_ptr<WMProfileManager> WMCreateProfileManager();

// The profile as .prx text (without terminator).
std::u16string WMProfileText(const WMProfile& profile);
