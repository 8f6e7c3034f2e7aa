// This machine's DxDiag facts: the processor, DMI, memory and the system's
// name; the screen of the window layer with the first display-class PCI
// device; ALSA's playback and capture PCMs, the simulated card and the
// virtual microphones.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/capture/VirtualDevices.h"
#include "platform/sysinfo/DxDiag.h"
#include "platform/sysinfo/SysInfo.h"
#include "platform/win32/WideChar.h"

namespace plv::sysinfo {
namespace {

namespace fs = std::filesystem;

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  const size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// The first line of a small file, trimmed; empty when it cannot be read.
std::string ReadLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  return Trim(line);
}

// A file that cannot be opened gives an empty string, so the callers' line loops simply find
// nothing.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

uint32_t ReadHex(const fs::path& path) {
  const std::string text = ReadLine(path);
  // Base 16 accepts the "0x" prefix that /sys writes, so "0x8086" gives 0x8086. An unreadable file
  // counts as 0.
  return text.empty() ? 0 : static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
}

std::u16string W(const std::string& text) { return Utf8ToUtf16(text); }

std::string PciId(const fs::path& device) {
  char text[96];
  // The subsystem's device comes before its vendor: device 0x1234 with vendor 0x8086 gives
  // SUBSYS_12348086.
  std::snprintf(text, sizeof text, "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_%02X", ReadHex(device / "vendor"),
                ReadHex(device / "device"), ReadHex(device / "subsystem_device"), ReadHex(device / "subsystem_vendor"),
                ReadHex(device / "revision"));
  return text;
}

// The PCI or USB id of a device folder of /sys; empty for others.
std::string BusId(const fs::path& device) {
  std::error_code ec;
  // Resolving the links first makes the parent walk below follow the real device tree instead of
  // the path it was reached by.
  const fs::path real = fs::canonical(device, ec);
  if (ec) return {};
  // PCI ids are looked for on the device itself only. A USB device sits below a PCI controller, so
  // accepting PCI ids from a parent would name the controller instead.
  if (fs::exists(real / "vendor", ec) && fs::exists(real / "subsystem_vendor", ec)) return PciId(real);
  // A USB sound card's device folder is usually an interface, and the ids are held by the USB
  // device above it, hence the walk upwards.
  for (fs::path p = real; !p.empty() && p != p.root_path(); p = p.parent_path()) {
    if (fs::exists(p / "idVendor", ec) && fs::exists(p / "idProduct", ec)) {
      char text[64];
      std::snprintf(text, sizeof text, "USB\\VID_%04X&PID_%04X", ReadHex(p / "idVendor"), ReadHex(p / "idProduct"));
      return text;
    }
  }
  return {};
}

std::string FirstDisplayPciId() {
  std::error_code ec;
  std::vector<fs::path> devices;
  for (const auto& entry : fs::directory_iterator("/sys/bus/pci/devices", ec)) devices.push_back(entry.path());
  // Directory order is unspecified; sorting the paths makes the choice of the first display device
  // repeatable. If the folder cannot be opened, the list stays empty.
  std::sort(devices.begin(), devices.end());
  for (const fs::path& d : devices) {
    const std::string cls = ReadLine(d / "class");
    // The class code starts with its base class, and 0x03 is display controllers, so "0x030000"
    // matches.
    if (cls.size() >= 4 && cls.compare(0, 4, "0x03") == 0) return PciId(d);
  }
  return {};
}

std::string ProcessorText() {
  const CpuIdentity id = IdentifyProcessor();
  std::string name = Trim(id.brand);
  if (name.empty()) name = ProcessorModelName();
  const auto online = static_cast<int32_t>(sysconf(_SC_NPROCESSORS_ONLN));
  char tail[64];
  // Eight processors at 3600 MHz give " (8 CPUs), ~3.6GHz". A failed sysconf returns -1 and is
  // shown as 1.
  std::snprintf(tail, sizeof tail, " (%d CPUs), ~%.1fGHz", online > 0 ? online : 1, ProcessorMHz() / 1000.0);
  return name + tail;
}

void SystemInfo(DxDiagNode& node) {
  node.Set(u"szProcessorEnglish", DxDiagValue::Text(W(ProcessorText())));
  node.Set(u"szSystemManufacturerEnglish", DxDiagValue::Text(W(ReadLine("/sys/class/dmi/id/sys_vendor"))));
  node.Set(u"szSystemModelEnglish", DxDiagValue::Text(W(ReadLine("/sys/class/dmi/id/product_name"))));
  MEMORYSTATUSEX memory{};
  // The size has to be set before the call, as the Win32 convention for this structure requires;
  // the version structure below follows the same rule.
  memory.dwLength = sizeof memory;
  if (GlobalMemoryStatusEx(&memory)) {
    const uint64_t used = memory.ullTotalPageFile - memory.ullAvailPageFile;
    node.Set(u"ullUsedPageFile", DxDiagValue::Text(W(std::to_string(used))));
    node.Set(u"ullAvailPageFile", DxDiagValue::Text(W(std::to_string(memory.ullAvailPageFile))));
  }
  node.Set(u"szOSExLongEnglish", DxDiagValue::Text(W(OperatingSystemName() + ", Linux " + KernelRelease())));
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (GetVersionExW(&version)) {
    node.Set(u"dwOSPlatformID", DxDiagValue::UInt32(version.dwPlatformId));
    node.Set(u"dwOSMajorVersion", DxDiagValue::UInt32(version.dwMajorVersion));
    node.Set(u"dwOSMinorVersion", DxDiagValue::UInt32(version.dwMinorVersion));
    node.Set(u"dwOSBuildNumber", DxDiagValue::UInt32(version.dwBuildNumber));
  }
  uint32_t major = 0, minor = 0;
  WCHAR letter = 0;
  DirectXVersion(&major, &minor, &letter);
  // A zero or blank letter becomes empty text. Version 9, 0 and 'c' read "DirectX 9.0c", and
  // without a letter "DirectX 9.0".
  std::u16string letterText = letter && letter != u' ' ? std::u16string(1, letter) : std::u16string();
  node.Set(u"szDirectXVersionLongEnglish",
           DxDiagValue::Text(u"DirectX " + W(std::to_string(major) + "." + std::to_string(minor)) + letterText));
  node.Set(u"dwDirectXVersionMajor", DxDiagValue::UInt32(major));
  node.Set(u"dwDirectXVersionMinor", DxDiagValue::UInt32(minor));
  node.Set(u"szDirectXVersionLetter", DxDiagValue::Text(letterText));
}

// The window layer reports no refresh rate; the software renderer presents at 60 Hz.
constexpr int32_t kRefreshRate = 60;

void DisplayDevices(DxDiagNode& node) {
  const DisplayFacts facts = GetDisplayFacts();
  // The reference stays valid because no further child is added to this node.
  DxDiagNode& d = node.Child(u"0");
  d.Set(u"iAdapter", DxDiagValue::UInt32(0));
  d.Set(u"szDescription", DxDiagValue::Text(facts.adapterDescription));
  char mode[96];
  std::snprintf(mode, sizeof mode, "%d x %d (%d bit) (%dHz)", facts.width, facts.height, facts.bitsPerPixel,
                kRefreshRate);
  d.Set(u"szDisplayModeEnglish", DxDiagValue::Text(W(mode)));
  d.Set(u"dwWidth", DxDiagValue::UInt32(static_cast<uint32_t>(facts.width)));
  d.Set(u"dwHeight", DxDiagValue::UInt32(static_cast<uint32_t>(facts.height)));
  d.Set(u"dwBpp", DxDiagValue::UInt32(static_cast<uint32_t>(facts.bitsPerPixel)));
  d.Set(u"dwRefreshRate", DxDiagValue::UInt32(kRefreshRate));
  char memory[32];
  // A megabyte is 1048576 bytes here, so 268435456 bytes read "256.0 MB".
  std::snprintf(memory, sizeof memory, "%.1f MB", static_cast<double>(facts.localVideoMemory) / 1048576.0);
  d.Set(u"szDisplayMemoryEnglish", DxDiagValue::Text(W(memory)));
  const std::string pci = FirstDisplayPciId();
  if (!pci.empty()) d.Set(u"szKeyDeviceID", DxDiagValue::Text(W(pci)));
  // The identifier is derived from the description, so it stays the same between runs as long as
  // the adapter's description does.
  d.Set(u"szDeviceIdentifier", DxDiagValue::Text(NameBasedGuid("display:0:" + Utf16ToUtf8(facts.adapterDescription))));
}

struct SoundEntry {
  std::string description;
  std::string driver;
  std::string version;
  std::string hardwareId;
  uint32_t devnode = 0;
  std::string key;
};

void AddSound(DxDiagNode& list, const SoundEntry& e) {
  // The child is named after the count before it is added, so entries are numbered "0", "1", "2"
  // in the order of the calls, separately for each list.
  DxDiagNode& d = list.Child(W(std::to_string(list.children.size())));
  d.Set(u"dwDevnode", DxDiagValue::UInt32(e.devnode));
  d.Set(u"szDescription", DxDiagValue::Text(W(e.description)));
  d.Set(u"szDriverName", DxDiagValue::Text(W(e.driver)));
  d.Set(u"szDriverVersion", DxDiagValue::Text(W(e.version)));
  d.Set(u"szHardwareID", DxDiagValue::Text(W(e.hardwareId)));
  d.Set(u"szGuidDeviceID", DxDiagValue::Text(NameBasedGuid(e.key)));
}

// "Advanced Linux Sound Architecture Driver Version k6.1.0." gives "k6.1.0".
std::string AlsaVersion() {
  std::string text = ReadLine("/proc/asound/version");
  const std::string marker = "Version ";
  const size_t at = text.find(marker);
  if (at == std::string::npos) return {};
  text = text.substr(at + marker.size());
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  return text;
}

// Card names from /proc/asound/cards: " 0 [PCH ]: HDA-Intel - HDA Intel PCH".
std::string CardName(int card) {
  // The file is read again for each lookup, and a card that is not listed gives an empty name.
  std::istringstream in(ReadAll("/proc/asound/cards"));
  std::string line;
  while (std::getline(in, line)) {
    const std::string t = Trim(line);
    // Each card has a second, indented line with its long name; it is skipped unless it starts
    // with a digit.
    if (t.empty() || !std::isdigit(static_cast<unsigned char>(t[0]))) continue;
    // atoi stops at the first non-digit, so "0 [PCH ]: ..." gives 0.
    if (std::atoi(t.c_str()) != card) continue;
    // The spaces around the dash matter: they pass over the hyphen inside "HDA-Intel" and find the
    // separator before the card's name.
    const size_t dash = t.find(" - ");
    if (dash != std::string::npos) return Trim(t.substr(dash + 3));
  }
  return {};
}

void SoundDevices(DxDiagNode& sound) {
  // Both children first: adding one moves the other.
  sound.Child(u"DxDiag_SoundDevices");
  sound.Child(u"DxDiag_SoundCaptureDevices");
  DxDiagNode& playback = sound.Child(u"DxDiag_SoundDevices");
  DxDiagNode& capture = sound.Child(u"DxDiag_SoundCaptureDevices");
  const std::string version = AlsaVersion();
  // "00-00: name : name : playback 1 : capture 1"
  std::istringstream in(ReadAll("/proc/asound/pcm"));
  std::string line;
  while (std::getline(in, line)) {
    int card = -1, device = -1;
    // "01-03: ..." gives card 1 and device 3. Lines without both numbers are skipped.
    if (std::sscanf(line.c_str(), "%d-%d:", &card, &device) != 2 || card < 0 || device < 0) continue;
    const fs::path cardPath = "/sys/class/sound/card" + std::to_string(card) + "/device";
    SoundEntry e;
    e.description = CardName(card);
    std::error_code ec;
    // The link's last component is the driver's name. Without a link the name stays empty and the
    // device is still listed.
    const fs::path driver = fs::read_symlink(cardPath / "driver", ec);
    if (!ec) e.driver = driver.filename().string();
    e.version = version;
    e.hardwareId = BusId(cardPath);
    e.devnode = static_cast<uint32_t>(card);
    // The text identifies one PCM, and the suffix added below separates its two directions, as in
    // "alsa:0:3:HDA Intel PCH:playback". Changing its form changes the GUIDs reported for the
    // devices.
    const std::string id = "alsa:" + std::to_string(card) + ":" + std::to_string(device) + ":" + e.description;
    if (line.find("playback") != std::string::npos) {
      e.key = id + ":playback";
      AddSound(playback, e);
    }
    // This is a separate test, not an else: a PCM that does both is listed once in each container.
    if (line.find("capture") != std::string::npos) {
      e.key = id + ":capture";
      AddSound(capture, e);
    }
  }
  const char* card = std::getenv("PLOVORA_CARD");
  // Accepts "sim" alone or followed by a colon and more text, but not other words starting with
  // "sim". The card is added to playback only, after the PCMs found above.
  if (card && (std::string(card) == "sim" || std::string(card).rfind("sim:", 0) == 0)) {
    SoundEntry e;
    e.description = "Plovora simulated sound card";
    e.driver = "plovora-sim";
    e.key = "sim:playback";
    AddSound(playback, e);
  }
  for (const capture::VirtualDevice& v : capture::LoadVirtualDevices(nullptr)) {
    if (v.kind != "mic") continue;
    SoundEntry e;
    e.description = v.name;
    e.driver = "plovora-virtual";
    // The key holds the name and no position, so a microphone keeps its GUID when the order of the
    // devices changes.
    e.key = "virtual:mic:" + v.name;
    AddSound(capture, e);
  }
}

// FNV-1a: each byte is mixed in before the multiplication, which wraps modulo 2^64. Bytes are
// taken as unsigned so that non-ASCII text does not sign-extend into the upper bits.
uint64_t Fnv1a(const std::string& text, uint64_t seed) {
  uint64_t h = seed;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001B3ull;
  }
  return h;
}

}  // namespace

std::u16string NameBasedGuid(const std::string& name) {
  // Two passes with different seeds supply the bits for the 128-bit value, since one hash has only
  // 64.
  const uint64_t a = Fnv1a(name, 0xCBF29CE484222325ull);
  const uint64_t b = Fnv1a(name, 0x84222325CBF29CE4ull);
  char text[40];
  // The masks set the version digit to 5 and the variant bits to binary 10. Low bits of 0xABC make
  // the third group 5ABC, and the fourth always lies between 8000 and BFFF. The last group takes
  // the low 48 bits of b as 12 digits. The text is 38 characters plus a terminator, which fits the
  // 40-byte buffer.
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%04X-%012" PRIX64 "}", static_cast<uint32_t>(a >> 32),
                static_cast<uint32_t>((a >> 16) & 0xFFFF), static_cast<uint32_t>((a & 0x0FFF) | 0x5000),
                static_cast<uint32_t>(((b >> 48) & 0x3FFF) | 0x8000),
                static_cast<uint64_t>(b & 0xFFFFFFFFFFFFull));
  return Utf8ToUtf16(text);
}

DxDiagNode MachineDxDiagFacts() {
  DxDiagNode root;
  // Each child is filled before the next is made, because adding a child may move the earlier ones
  // and leave a held reference dangling.
  SystemInfo(root.Child(u"DxDiag_SystemInfo"));
  DisplayDevices(root.Child(u"DxDiag_DisplayDevices"));
  SoundDevices(root.Child(u"DxDiag_DirectSound"));
  return root;
}

}  // namespace plv::sysinfo
