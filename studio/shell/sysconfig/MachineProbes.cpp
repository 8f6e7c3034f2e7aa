/*
 * Gathers machine facts from DxDiag, Direct3D, the registry and system calls and writes them as
 * named entries through view_. OpenDxDiag has to succeed before the system, display and sound
 * readers, which answer E_NOINTERFACE without a root container. A single property that is missing
 * or has another type is skipped and the reader goes on. Sound devices must be read before capture
 * devices, which look up their matching entries. Answers installed with SetProbeAnswers take the
 * place of the real adapter, memory, processor speed and drive readings.
 */
#include "studio/shell/sysconfig/MachineProbes.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/d3d9/D3d9.h"
#include "platform/sysinfo/SysInfo.h"
#include "platform/win32/Printf.h"
#include "platform/win32/Registry.h"
#include "platform/win32/WideChar.h"
#include "studio/app/ProcessorInfo.h"
#include "studio/app/SystemInfo.h"
#include "studio/properties/FormattedAccess.h"

namespace sysconfig {

namespace {

// Made on first use and shared by all probes in the process.
ProbeAnswers& Answers() {
  static ProbeAnswers answers;
  return answers;
}

std::u16string Format(const char16_t* format, ...) {
  WCHAR buffer[1024];
  va_list args;
  va_start(args, format);
  VFormatW(buffer, 1024, format, args);
  va_end(args);
  return buffer;
}

// Changes ASCII letters only and does not depend on the locale; other characters pass through.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }
char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

std::u16string UpperText(std::u16string text) {
  for (char16_t& c : text) c = Upper(c);
  return text;
}

// A hexadecimal number as %x reads it: blanks, a sign, an optional 0x, digits.
bool ReadHex(const std::u16string& text, size_t at, uint32_t* value) {
  while (at < text.size() && (text[at] == u' ' || text[at] == u'\t' || text[at] == u'\n' || text[at] == u'\r')) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) negative = text[at++] == u'-';
  // The prefix is skipped before any digit is seen, so "0x" alone ends with no digits and fails.
  if (at + 1 < text.size() && text[at] == u'0' && Lower(text[at + 1]) == u'x') at += 2;
  uint32_t v = 0;
  bool any = false;
  for (; at < text.size(); ++at) {
    const char16_t c = Lower(text[at]);
    uint32_t d;
    if (c >= u'0' && c <= u'9') d = c - u'0';
    else if (c >= u'a' && c <= u'f') d = c - u'a' + 10;
    else break;
    // Unsigned arithmetic wraps after eight digits: 123456789 reads as 0x23456789.
    v = v * 16 + d;
    any = true;
  }
  // On failure *value keeps what the caller stored there.
  if (!any) return false;
  *value = negative ? 0u - v : v;
  return true;
}

// Chooses how a number is written. A BSTR is written as text whatever the kind.
enum class Kind { kText, kInt, kUInt, kUInt64 };

// Reads DxDiag property `name` into `path` of `set` when it exists and has
// the expected variant type.
HRESULT ReadDxDiagProperty(IQBPropertySet* set, const std::string& path, IDxDiagContainer* container,
                           const char16_t* name, VARTYPE expected, Kind kind, bool upper = false) {
  if (!container || !set) return E_POINTER;
  VARIANT v;
  VariantInit(&v);
  HRESULT hr = container->GetProp(name, &v);
  if (FAILED(hr)) return hr;
  // The type must match exactly and nothing is converted: a VT_I4 where VT_UI4 is expected gives
  // E_FAIL and leaves the set unchanged.
  if (v.vt != expected) {
    VariantClear(&v);
    return E_FAIL;
  }
  int64_t number = 0;
  switch (v.vt) {
    case VT_BSTR: {
      // The length is taken from the BSTR itself, and a null BSTR is written as an empty text.
      std::u16string text = v.bstrVal ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal)) : std::u16string();
      if (upper) text = UpperText(text);
      PutText(set, path, text);
      VariantClear(&v);
      return S_OK;
    }
    case VT_BOOL: number = v.boolVal ? 1 : 0; break;
    case VT_I4: number = v.lVal; break;
    case VT_UI4: number = v.ulVal; break;
    case VT_I8: number = v.llVal; break;
    case VT_UI8: number = static_cast<int64_t>(v.ullVal); break;
    default: VariantClear(&v); return E_FAIL;
  }
  VariantClear(&v);
  switch (kind) {
    case Kind::kUInt: PutUInt(set, path, static_cast<uint32_t>(number)); break;
    // psetf takes the path and the value's format in one string, hence the suffix on the name; the
    // argument has to be 64 bits wide to match it.
    case Kind::kUInt64: psetf(set, (path + "%uL").c_str(), static_cast<uint64_t>(number)); break;
    default: PutInt(set, path, static_cast<int32_t>(number)); break;
  }
  return S_OK;
}

HRESULT Text(IQBPropertySet* set, const std::string& path, IDxDiagContainer* c, const char16_t* name,
             bool upper = false) {
  return ReadDxDiagProperty(set, path, c, name, VT_BSTR, Kind::kText, upper);
}
HRESULT Bool(IQBPropertySet* set, const std::string& path, IDxDiagContainer* c, const char16_t* name) {
  return ReadDxDiagProperty(set, path, c, name, VT_BOOL, Kind::kInt);
}
// Expects an unsigned variant but stores a signed number, so 4294967295 would be stored as -1.
// Values that need all 32 bits, such as the capture flags, call ReadDxDiagProperty with kUInt
// instead.
HRESULT Dword(IQBPropertySet* set, const std::string& path, IDxDiagContainer* c, const char16_t* name) {
  return ReadDxDiagProperty(set, path, c, name, VT_UI4, Kind::kInt);
}

// A BSTR that reads as one unsigned 64-bit decimal number.
bool ReadDecimalBstr(IDxDiagContainer* c, const char16_t* name, uint64_t* value) {
  VARIANT v;
  VariantInit(&v);
  if (FAILED(c->GetProp(name, &v))) return false;
  bool ok = false;
  if (v.vt == VT_BSTR && v.bstrVal) {
    std::u16string text(v.bstrVal, SysStringLen(v.bstrVal));
    size_t at = 0;
    while (at < text.size() && (text[at] == u' ' || text[at] == u'\t')) ++at;
    uint64_t n = 0;
    bool any = false;
    // Stops at the first character that is not a digit, so "1024 x" gives 1024. A text with no
    // leading digits returns false and leaves *value alone.
    for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at) {
      n = n * 10 + (text[at] - u'0');
      any = true;
    }
    if (any) {
      *value = n;
      ok = true;
    }
  }
  VariantClear(&v);
  return ok;
}

// Works from the HardwareID entry already in the set, so that text has to be stored first. If one
// of its four parts is missing, none of the numbers or their text forms are written.
void StoreHardwareNumbers(IQBPropertySet* device) {
  uint32_t vendor = 0, id = 0, subsys = 0, revision = 0;
  if (!ParseHardwareId(SetText(device, "HardwareID"), &vendor, &id, &subsys, &revision)) return;
  PutUInt(device, "VendorID", vendor);
  PutUInt(device, "DeviceID", id);
  PutUInt(device, "SubSysID", subsys);
  PutUInt(device, "Revision", revision);
  PutText(device, "VendorIDStr", Format(u"0x%04X", vendor));
  PutText(device, "DeviceIDStr", Format(u"0x%04X", id));
  PutText(device, "SubSysIDStr", Format(u"0x%08X", subsys));
  PutText(device, "RevisionStr", Format(u"0x%04X", revision));
}

// Fills the entries that display and sound devices have in common. DxDiag names some of these
// facts differently for the two sorts, so the flag selects the property: Manufacturer, for
// instance, comes from szManufacturer for a display and from szProvider for a sound device.
void ReadCommonFacts(IQBPropertySet* device, IDxDiagContainer* c, bool display) {
  if (display) Dword(device, "Adapter", c, u"iAdapter");
  else Dword(device, "Adapter", c, u"dwDevnode");
  Text(device, "Description", c, u"szDescription");
  Text(device, "DriverName", c, u"szDriverName");
  Text(device, "DriverDate", c, u"szDriverDateEnglish");
  Text(device, "DriverVersion", c, u"szDriverVersion");
  Text(device, "DriverAttributes", c, u"szDriverAttributes");
  Bool(device, "DriverBeta", c, u"bDriverBeta");
  Bool(device, "DriverDebug", c, u"bDriverDebug");
  Text(device, "GuidDeviceID", c, display ? u"szDeviceIdentifier" : u"szGuidDeviceID", true);
  Text(device, "HardwareID", c, display ? u"szKeyDeviceID" : u"szHardwareID");
  Text(device, "Manufacturer", c, display ? u"szManufacturer" : u"szProvider");
  // Has to follow the HardwareID read above, which it parses.
  StoreHardwareNumbers(device);
  for (const char* flag : {"OldDriver", "InvalidDriver", "SafeMode", "UnsupportedDevice", "PrototypeDevice"})
    PutInt(device, flag, 0);
}

double LeadingFloat(const std::u16string& text) {
  std::string narrow;
  for (char16_t c : text) {
    // The first character outside ASCII ends the text to be read.
    if (c >= 128) break;
    narrow += static_cast<char>(c);
  }
  // C-locale reading of [blanks][sign]digits[.digits].
  size_t at = 0;
  while (at < narrow.size() && std::isspace(static_cast<unsigned char>(narrow[at]))) ++at;
  bool negative = false;
  if (at < narrow.size() && (narrow[at] == '+' || narrow[at] == '-')) negative = narrow[at++] == '-';
  double value = 0, scale = 0.1;
  for (; at < narrow.size() && std::isdigit(static_cast<unsigned char>(narrow[at])); ++at)
    value = value * 10 + (narrow[at] - '0');
  if (at < narrow.size() && narrow[at] == '.') {
    // The scale shrinks tenfold with each digit: "12.34" adds 3 * 0.1 and then 4 * 0.01 to 12.
    // Whatever follows the digits is ignored, and a text without digits gives 0.
    for (++at; at < narrow.size() && std::isdigit(static_cast<unsigned char>(narrow[at])); ++at, scale /= 10)
      value += (narrow[at] - '0') * scale;
  }
  return negative ? -value : value;
}

}  // namespace

// Replaces the whole set of answers; only probes that run afterwards see it.
void SetProbeAnswers(const ProbeAnswers& answers) { Answers() = answers; }
const ProbeAnswers& GetProbeAnswers() { return Answers(); }

// Divides by 1024 until the value is below 1024 or the unit is GB: 1536 gives "1.5 KB", and
// 2199023255552 stays in the last unit as "2048.0 GB".
std::u16string FormatMemorySize(uint64_t bytes) {
  static const char16_t* const kUnits[] = {u"B", u"KB", u"MB", u"GB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1024.0 && unit < 3) {
    value /= 1024.0;
    ++unit;
  }
  return Format(u"%.1f %s", value, kUnits[unit]);
}

// Below 1000 the number is shown in MHz as it is. Above that, two significant digits remain and
// trailing zeros go: 2660 gives "2.7 GHz" and 3000 gives "3 GHz".
std::u16string FormatCpuSpeed(int32_t mhz) {
  if (mhz < 1000) return Format(u"%d MHz", mhz);
  return Format(u"%.2g GHz", mhz / 1000.0);
}

// Finds each key in a lower-case copy and reads the hexadecimal digits after it, so
// "VEN_10DE&DEV_0611" gives 0x10DE and 0x0611, the "&" ending the first number. A part that is
// absent is set to 0 and makes the result false, but the others are still read.
bool ParseHardwareId(const std::u16string& text, uint32_t* vendor, uint32_t* device, uint32_t* subsys,
                     uint32_t* revision) {
  std::u16string lower = text;
  for (char16_t& c : lower) c = Lower(c);
  const std::pair<const char16_t*, uint32_t*> parts[] = {
      {u"ven_", vendor}, {u"dev_", device}, {u"subsys_", subsys}, {u"rev_", revision}};
  bool all = true;
  for (const auto& [key, out] : parts) {
    *out = 0;
    const size_t at = lower.find(key);
    if (at == std::u16string::npos || !ReadHex(lower, at + std::char_traits<char16_t>::length(key), out)) all = false;
  }
  return all;
}

// Platform 2 is the Windows NT family, where the major version decides first: 5.1 gives 9, and a
// major version other than 4 or 5 gives 6 whatever the minor. On other platforms only the minor
// version counts, and the service letter matters for minor 10 alone: 4 with an "A", otherwise 3.
// Unlisted combinations give 0.
int32_t ClassifyWindowsVersion(uint32_t platform, uint32_t major, uint32_t minor, char16_t serviceFirst) {
  if (platform == 2) {
    if (major == 4) return 7;
    if (major != 5) return 6;
    if (minor == 0) return 8;
    if (minor == 1) return 9;
    if (minor == 2) return 10;
    return 0;
  }
  if (minor == 0) return 2;
  if (minor == 10) return (serviceFirst == u'a' || serviceFirst == u'A') ? 4 : 3;
  if (minor == 90) return 5;
  return 0;
}

std::u16string GetOsDisplayName(int32_t platform, int32_t major, int32_t minor, int32_t letter) {
  if (major == 3 && minor == 51) return u"Micorosft Windows NT 3.51";
  // Windows 95 and NT 4.0 share version 4.0, so only here does the platform decide the name.
  if (major == 4 && minor == 0) return platform == 1 ? u"Microsoft Windows 95" : u"Micorosft Windows NT 4.0";
  if (major == 4 && minor == 10) return (letter == 'a' || letter == 'A') ? u"Microsoft Windows 98SE" : u"Microsoft Windows 98";
  if (major == 4 && minor == 90) return u"Microsoft Windows 98Me";
  if (major == 5 && minor == 0) return u"Micorosft Windows 2000";
  if (major == 5 && minor == 1) return u"Micorosft Windows XP";
  if (major == 5 && minor == 2) return u"Micorosft Windows 2003";
  return u"Unknown operating system";
}

// The interface can be null when Direct3D is not available; the queries then return false for an
// adapter without an installed answer.
D3DAdapterProbe::D3DAdapterProbe() : d3d_(Direct3DCreate9(D3D_SDK_VERSION)) {}

D3DAdapterProbe::~D3DAdapterProbe() {
  if (d3d_) d3d_->Release();
}

// An installed answer for the adapter wins. Otherwise the hardware device has to accept one of the
// two 32-bit formats, with or without alpha, for windowed output.
bool D3DAdapterProbe::Has32BitColor(uint32_t adapter) const {
  const auto& answers = Answers().adapters;
  if (auto it = answers.find(adapter); it != answers.end()) return it->second.has32;
  if (!d3d_) return false;
  return SUCCEEDED(d3d_->CheckDeviceType(adapter, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, TRUE)) ||
         SUCCEEDED(d3d_->CheckDeviceType(adapter, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, TRUE));
}

bool D3DAdapterProbe::GetCapabilities(uint32_t adapter, CapabilityRecord* record) const {
  // Cleared before anything can fail, so the caller never sees old values, even when the result is
  // false.
  record->fill(0);
  const auto& answers = Answers().adapters;
  if (auto it = answers.find(adapter); it != answers.end()) {
    // An installed answer supplies only the pixel shader version, in the record's last slot.
    // GetPixelShaderVersion reads that slot, so this name has to stay last in kCapabilityNames.
    record->back() = it->second.pixelShaderVersion;
    return true;
  }
  if (!d3d_) return false;
  D3DCAPS9 caps{};
  if (FAILED(d3d_->GetDeviceCaps(adapter, D3DDEVTYPE_HAL, &caps))) return false;
  // The record's fields that this device reports; the rest read 0.
  const std::pair<const char*, DWORD> known[] = {
      {"caps", caps.Caps}, {"caps2", caps.Caps2}, {"caps3", caps.Caps3},
      {"presentationintervals", caps.PresentationIntervals}, {"devcaps", caps.DevCaps},
      {"primitivemisccaps", caps.PrimitiveMiscCaps}, {"rastercaps", caps.RasterCaps}, {"zcmpcaps", caps.ZCmpCaps},
      {"srcblendcaps", caps.SrcBlendCaps}, {"destblendcaps", caps.DestBlendCaps},
      {"alphacmpcaps", caps.AlphaCmpCaps}, {"shadecaps", caps.ShadeCaps}, {"texturecaps", caps.TextureCaps},
      {"texturefiltercaps", caps.TextureFilterCaps}, {"textureaddresscaps", caps.TextureAddressCaps},
      {"maxtexturewidth", caps.MaxTextureWidth}, {"maxtexturerepeat", caps.MaxTextureRepeat},
      {"maxtextureaspectratio", caps.MaxTextureAspectRatio}, {"textureopcaps", caps.TextureOpCaps},
      {"maxtextureblendstages", caps.MaxTextureBlendStages}, {"maxsimultaneoustextures", caps.MaxSimultaneousTextures},
      {"fvfcaps", caps.FVFCaps}, {"vertexprocessingcaps", caps.VertexProcessingCaps},
      {"maxactivelights", caps.MaxActiveLights}, {"maxuserclipplanes", caps.MaxUserClipPlanes},
      {"maxprimitivecount", caps.MaxPrimitiveCount}, {"maxvertexindex", caps.MaxVertexIndex},
      {"maxstreams", caps.MaxStreams}, {"maxstreamstride", caps.MaxStreamStride},
      {"vertexshaderversion", caps.VertexShaderVersion}, {"pixelshaderversion", caps.PixelShaderVersion}};
  // Each value finds its slot by name, so the order of the list above is free. A name that
  // kCapabilityNames lacks is dropped without an error.
  for (const auto& [name, value] : known)
    for (size_t i = 0; i < kCapabilityCount; ++i)
      if (std::strcmp(kCapabilityNames[i], name) == 0) (*record)[i] = value;
  return true;
}

bool D3DAdapterProbe::GetPixelShaderVersion(uint32_t adapter, int32_t* major, int32_t* minor) const {
  CapabilityRecord record;
  if (!GetCapabilities(adapter, &record)) return false;
  // The low two bytes hold the version: 0xFFFF0300 gives major 3 and minor 0.
  const uint32_t version = record.back();
  *major = static_cast<int32_t>((version >> 8) & 0xFF);
  *minor = static_cast<int32_t>(version & 0xFF);
  return true;
}

// Either pointer can be null here, when OpenDxDiag was not called or stopped partway.
MachineProbes::~MachineProbes() {
  if (root_) root_->Release();
  if (provider_) provider_->Release();
}

// Each step keeps its result in a member, so the destructor frees the provider even if a later
// step fails. Call it once per object, because it overwrites both pointers without releasing
// earlier ones.
HRESULT MachineProbes::OpenDxDiag() {
  HRESULT hr = CoCreateInstance(CLSID_DxDiagProvider, nullptr, CLSCTX_INPROC_SERVER, IID_IDxDiagProvider,
                                reinterpret_cast<void**>(&provider_));
  if (FAILED(hr)) return hr;
  // FALSE turns off DxDiag's check of WHQL driver signatures.
  DXDIAG_INIT_PARAMS params{16, DXDIAG_DX9_SDK_VERSION, FALSE, nullptr};
  if (FAILED(hr = provider_->Initialize(&params))) return hr;
  return provider_->GetRootContainer(&root_);
}

HRESULT MachineProbes::ReadDxDiagSystemInfo() {
  if (!root_) return E_NOINTERFACE;
  IDxDiagContainer* c = nullptr;
  HRESULT hr = root_->GetChildContainer(u"DxDiag_SystemInfo", &c);
  if (FAILED(hr) || !c) return hr;
  IQBPropertySet* set = view_.Set();
  Text(set, "System.Manufacturer", c, u"szSystemManufacturerEnglish");
  Text(set, "System.Model", c, u"szSystemModelEnglish");
  Text(set, "System.CPUStr", c, u"szProcessorEnglish");
  uint64_t bytes = 0;
  if (ReadDecimalBstr(c, u"ullUsedPageFile", &bytes)) {
    view_.SetText("System.UsedPageFileStr", FormatMemorySize(bytes));
    // The text shows a scaled size while the number is in whole megabytes, rounded down:
    // 1610612736 bytes give "1.5 GB" and 1536.
    view_.SetUInt64("System.UsedPageFile", bytes / 1048576);
  }
  if (ReadDecimalBstr(c, u"ullAvailPageFile", &bytes)) {
    view_.SetText("System.AvailPageFileStr", FormatMemorySize(bytes));
    view_.SetUInt64("System.AvailPageFile", bytes / 1048576);
  }
  uint64_t physical = 0;
  if (Answers().memoryBytes) {
    physical = *Answers().memoryBytes;
  } else {
    MEMORYSTATUSEX memory{};
    memory.dwLength = sizeof memory;
    if (GlobalMemoryStatusEx(&memory)) physical = memory.ullTotalPhys;
  }
  constexpr uint64_t kStep = 8388608;
  // Rounds up to a multiple of 8 MB, because the system reports somewhat less memory than is
  // installed. 2047 MB is 255 full steps and a remainder, so it becomes 256 steps, or 2048 MB and
  // "2.0 GB". An exact multiple, and 0 after a failed query, stay as they are.
  const uint64_t rounded = (physical / kStep + (physical % kStep ? 1 : 0)) * kStep;
  view_.SetInt("System.RAMMB", static_cast<int32_t>(rounded / 1048576));
  view_.SetText("System.RAMStr", FormatMemorySize(rounded));
  DWORD mhz = 0;
  if (Answers().processorMHz) {
    mhz = *Answers().processorMHz;
  } else {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
      DWORD type = 0, size = sizeof mhz;
      // A value of another type is treated like a missing one, and the reset discards bytes the
      // query may have written into mhz.
      if (RegQueryValueExW(key, u"~MHz", nullptr, &type, reinterpret_cast<BYTE*>(&mhz), &size) != ERROR_SUCCESS ||
          type != REG_DWORD)
        mhz = 0;
      RegCloseKey(key);
    }
  }
  // An unknown speed skips the rounding and stays 0, which is shown as "0 MHz".
  const int32_t speed = mhz ? RoundProcessorSpeed(static_cast<int32_t>(mhz)) : 0;
  view_.SetInt("System.CPUSpeedMHz", speed);
  view_.SetText("System.CPUSpeedStr", FormatCpuSpeed(speed));
  Text(set, "OS.Name", c, u"szOSExLongEnglish");
  Text(set, "OS.WindowsDir", c, u"szWindowsDir");
  Dword(set, "OS.PlatformID", c, u"dwOSPlatformID");
  Dword(set, "OS.VersionMajor", c, u"dwOSMajorVersion");
  Dword(set, "OS.VersionMinor", c, u"dwOSMinorVersion");
  Dword(set, "OS.Build", c, u"dwOSBuildNumber");
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  int32_t tag = 0;
  // If the version query fails, the tag stays 0, the same as for an unlisted version.
  if (GetVersionExW(&version))
    tag = ClassifyWindowsVersion(version.dwPlatformId, version.dwMajorVersion, version.dwMinorVersion,
                                 version.szCSDVersion[0]);
  view_.SetInt("OS.Tag", tag);
  // 97 is the character code of "a", which GetOsDisplayName accepts as the letter for Windows
  // 98SE.
  if (tag == 4) view_.SetInt("OS.Win9XVersionCSD", 97);
  // A 64-bit process: never a 32-bit process on a 64-bit system.
  view_.SetInt("OS.WOW64", 0);
  Text(set, "DX.VersionStr", c, u"szDirectXVersionLongEnglish");
  Dword(set, "DX.VersionMajor", c, u"dwDirectXVersionMajor");
  Dword(set, "DX.VersionMinor", c, u"dwDirectXVersionMinor");
  Text(set, "DX.VersionLetter", c, u"szDirectXVersionLetter");
  // A missing or empty letter is replaced by one blank, so the entry is not left empty.
  if (view_.Text("DX.VersionLetter").empty()) view_.SetText("DX.VersionLetter", u" ");
  c->Release();
  return S_OK;
}

HRESULT MachineProbes::ReadDisplayDevices() {
  if (!root_) return E_NOINTERFACE;
  IDxDiagContainer* list = nullptr;
  HRESULT hr = root_->GetChildContainer(u"DxDiag_DisplayDevices", &list);
  if (FAILED(hr) || !list) return hr;
  DWORD count = 0;
  list->GetNumberOfChildContainers(&count);
  for (DWORD i = 0; i < count; ++i) {
    IDxDiagContainer* c = nullptr;
    // The children are addressed by their index written as text, "0", "1" and so on. One that
    // cannot be opened is skipped before an entry is appended, so it leaves no gap in the list.
    if (FAILED(list->GetChildContainer(Utf8ToUtf16(std::to_string(i)).c_str(), &c)) || !c) continue;
    IQBPropertySet* device = view_.AppendListEntry("DX.DisplayDevices");
    if (device) {
      ReadCommonFacts(device, c, true);
      Text(device, "DeviceName", c, u"szDeviceName");
      Text(device, "ChipType", c, u"szChipType");
      Text(device, "Mode", c, u"szDisplayModeEnglish");
      Dword(device, "Width", c, u"dwWidth");
      Dword(device, "Height", c, u"dwHeight");
      Dword(device, "BPP", c, u"dwBpp");
      Dword(device, "RefreshRate", c, u"dwRefreshRate");
      Bool(device, "DDAccelerationEnabled", c, u"bDDAccelerationEnabled");
      Bool(device, "3DAccelerationExists", c, u"b3DAccelerationExists");
      Bool(device, "3DAccelerationEnabled", c, u"b3DAccelerationEnabled");
      // The number is taken from the text just stored, "256.0 MB" giving 256, and is left out when
      // that text could not be read.
      if (SUCCEEDED(Text(device, "RAMMBStr", c, u"szDisplayMemoryEnglish")))
        PutInt(device, "RAMMB", static_cast<int32_t>(LeadingFloat(SetText(device, "RAMMBStr"))));
      for (const char* flag : {"DisableAlphaRenderTargets", "DisableDriverManagement", "DisableRenderTargets",
                               "DisableSpecular", "DoNotUseMinMaxBlendOp", "MaximumResolution", "ShaderSearchStart",
                               "LinearTextureAddressing", "UseAnisotropicFilter", "UseFixedFunction"})
        PutInt(device, flag, 0);
      // The DxDiag child index doubles as the Direct3D adapter number, so this relies on both
      // listing the adapters in the same order.
      PutInt(device, "Is32BitColorAvailable", d3d_.Has32BitColor(i) ? 1 : 0);
      int32_t major = 0, minor = 0;
      // Without a version the three shader entries are not written, which differs from a stored 0.
      if (d3d_.GetPixelShaderVersion(i, &major, &minor)) {
        PutInt(device, "PixelShaderVersionMajor", major);
        PutInt(device, "PixelShaderVersionMinor", minor);
        PutText(device, "PixelShaderVersionStr", Format(u"%d.%d", major, minor));
      }
      device->Release();
    }
    c->Release();
  }
  list->Release();
  return S_OK;
}

HRESULT MachineProbes::ReadSoundDevices() {
  if (!root_) return E_NOINTERFACE;
  IDxDiagContainer* list = nullptr;
  HRESULT hr = root_->GetChildContainer(u"DxDiag_DirectSound.DxDiag_SoundDevices", &list);
  if (FAILED(hr) || !list) return hr;
  DWORD count = 0;
  list->GetNumberOfChildContainers(&count);
  for (DWORD i = 0; i < count; ++i) {
    // Appended before the child is opened, unlike for displays, so a device that cannot be read
    // still takes a place in the list with an empty entry.
    IQBPropertySet* device = view_.AppendListEntry("DX.SoundDevices");
    IDxDiagContainer* c = nullptr;
    if (SUCCEEDED(list->GetChildContainer(Utf8ToUtf16(std::to_string(i)).c_str(), &c)) && c) {
      if (device) {
        ReadCommonFacts(device, c, false);
        // Stores the identifier again in its own case, over the upper-case text from
        // ReadCommonFacts. Capture devices keep the upper-case form.
        Text(device, "GuidDeviceID", c, u"szGuidDeviceID");
        Text(device, "DriverVersion", c, u"szDriverVersion");
        Text(device, "Type", c, u"szType");
        // This level is a signed VT_I4, which Dword would reject because it expects VT_UI4.
        ReadDxDiagProperty(device, "AccelerationLevel", c, u"lAccelerationLevel", VT_I4, Kind::kInt);
        PutInt(device, "EnableStopStart", 0);
      }
      c->Release();
    }
    if (device) device->Release();
  }
  list->Release();
  return S_OK;
}

HRESULT MachineProbes::ReadSoundCaptureDevices() {
  if (!root_) return E_NOINTERFACE;
  IDxDiagContainer* list = nullptr;
  HRESULT hr = root_->GetChildContainer(u"DxDiag_DirectSound.DxDiag_SoundCaptureDevices", &list);
  if (FAILED(hr) || !list) return hr;
  DWORD count = 0;
  list->GetNumberOfChildContainers(&count);
  for (DWORD i = 0; i < count; ++i) {
    IQBPropertySet* device = view_.AppendListEntry("DX.SoundCaptureDevices");
    IDxDiagContainer* c = nullptr;
    if (SUCCEEDED(list->GetChildContainer(Utf8ToUtf16(std::to_string(i)).c_str(), &c)) && c) {
      if (device) {
        ReadCommonFacts(device, c, false);
        // Flags and formats are bit masks and are stored unsigned, so they do not go through
        // Dword.
        ReadDxDiagProperty(device, "Flags", c, u"dwFlags", VT_UI4, Kind::kUInt);
        ReadDxDiagProperty(device, "Formats", c, u"dwFormats", VT_UI4, Kind::kUInt);
        // The render device of the same driver gives its hardware facts.
        const std::u16string name = SetText(device, "DriverName").substr(0, 260);
        // Name and version are cut to 260 characters here and in the loop, so both sides are
        // compared over the same length.
        const std::u16string version = SetText(device, "DriverVersion").substr(0, 260);
        const uint32_t renders = view_.Count("DX.SoundDevices");
        for (uint32_t r = 0; r < renders; ++r) {
          IQBPropertySet* render = view_.ListEntry("DX.SoundDevices", r);
          if (!render) continue;
          const bool same = SetText(render, "DriverName").substr(0, 260) == name &&
                            SetText(render, "DriverVersion").substr(0, 260) == version;
          if (same) {
            // Replaces the capture device's own number from ReadCommonFacts with that of the
            // matching render device. The first entry with the same driver name and version is
            // used and ends the search.
            PutInt(device, "Adapter", SetInt(render, "Adapter"));
            for (const char* t : {"HardwareID", "Manufacturer", "VendorIDStr", "DeviceIDStr", "SubSysIDStr",
                                  "RevisionStr"})
              PutText(device, t, SetText(render, t));
            for (const char* n : {"VendorID", "DeviceID", "SubSysID", "Revision"})
              PutUInt(device, n, SetUInt(render, n));
          }
          // Released before the break, so the matching entry's reference is given back too.
          render->Release();
          if (same) break;
        }
      }
      c->Release();
    }
    if (device) device->Release();
  }
  list->Release();
  return S_OK;
}

HRESULT MachineProbes::ReadSoftwareVersions() {
  // Windows Installer: no "msi.dll" here, so 0.0.
  view_.SetInt("SW.WIVersionMajor", 0);
  view_.SetInt("SW.WIVersionMinor", 0);
  view_.SetText("SW.WIVersionMinorStr", u"0.0");
  // The browser's version from its registry key.
  std::u16string browser = u"Unknown";
  int32_t major = 0, minor = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Internet Explorer", 0, KEY_READ, &key) ==
      ERROR_SUCCESS) {
    WCHAR value[131] = {};
    // The size is in bytes: 260 leaves room for 130 characters, and the array's last element stays
    // zero.
    DWORD type = 0, size = 260;
    if (RegQueryValueExW(key, u"Version", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
        type == REG_SZ) {
      // The returned size is in bytes and may include the terminating zero, hence the halving and
      // the trimming of zeros at the end.
      browser.assign(value, std::min<size_t>(size / 2, 130));
      while (!browser.empty() && browser.back() == 0) browser.pop_back();
      const std::string narrow = Utf16ToUtf8(browser);
      // Takes the text before the first dot, or up to 15 characters when there is none. For
      // "7.25.3" this gives 7, and the part after the dot gives 25, since atoi stops at the next
      // dot.
      major = std::atoi(narrow.substr(0, std::min<size_t>(narrow.find('.'), 15)).c_str());
      const size_t dot = narrow.find('.');
      if (dot != std::string::npos) minor = std::atoi(narrow.substr(dot + 1, 15).c_str());
    }
    RegCloseKey(key);
  }
  // Without a readable registry value these entries become 0, 0 and "Unknown".
  view_.SetInt("SW.IEVersionMajor", major);
  view_.SetInt("SW.IEVersionMinor", minor);
  // Despite the entry's name, the whole version text is stored here.
  view_.SetText("SW.IEVersionMinorStr", browser);
  // The media player and media format runtime files: facts only when they have a version.
  const std::pair<const char16_t*, const char*> files[] = {{u"wmp.ocx", "SW.WMP"}, {u"wmvcore.dll", "SW.WMF"}};
  for (const auto& [file, prefix] : files) {
    uint32_t ms = 0, ls = 0;
    if (FAILED(GetFileVersionNumbers(file, &ms, &ls))) continue;
    // Each 32-bit half packs two numbers, the higher in the upper 16 bits: 0x000A0002 gives major
    // 10 and minor 2.
    view_.SetInt(std::string(prefix) + "VersionMajor", static_cast<int32_t>(ms >> 16));
    view_.SetInt(std::string(prefix) + "VersionMinor", static_cast<int32_t>(ms & 0xFFFF));
    view_.SetText(std::string(prefix) + "VersionMinorStr",
                  Format(u"%d.%d.%d.%d", ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF));
  }
  return S_OK;
}

HRESULT MachineProbes::ReadDrives() {
  const std::vector<plv::sysinfo::DriveFacts> drives =
      Answers().drives ? *Answers().drives : plv::sysinfo::MachineDrives();
  uint32_t index = 0;
  for (const plv::sysinfo::DriveFacts& d : drives) {
    IQBPropertySet* drive = view_.AppendListEntry("System.Drives");
    // The index advances only for drives that got an entry, so DriveIndex runs from 0 without gaps
    // even if an append fails.
    if (!drive) continue;
    PutText(drive, "DriveLetter", Utf8ToUtf16(d.point));
    PutUInt(drive, "DriveIndex", index++);
    PutText(drive, "FileSystem", Utf8ToUtf16(d.fileSystem));
    PutText(drive, "Model", Utf8ToUtf16(d.model));
    // The sizes are stored in bytes, unlike the page file numbers, which are in megabytes.
    psetf(drive, "FreeSpace%uL", d.freeBytes);
    PutText(drive, "FreeSpaceStr", FormatMemorySize(d.freeBytes));
    psetf(drive, "MaxSpace%uL", d.totalBytes);
    PutText(drive, "MaxSpaceStr", FormatMemorySize(d.totalBytes));
    drive->Release();
  }
  return S_OK;
}

}  // namespace sysconfig
