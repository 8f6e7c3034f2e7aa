// plvtool sysconfig: the report and the diagnostics text byte for byte
// against a Python build from the format tables, the set read by xmllint,
// the installed script's bytes, and this machine's facts against /proc,
// getconf, os-release, uname and /sys.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps CR LF pairs as they are on disk, which the byte comparisons depend on. A file
// that cannot be opened gives an empty string and no error, so a caller that needs the file to
// exist has to check for that itself.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Without a line feed, find gives npos and substr takes the whole text, so output with or without
// a final newline reads the same. Empty text stays empty.
std::string FirstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// Each test works in its own temporary folder. Run starts the tool and returns what it printed,
// and Facts turns gather's output into a map that the checks look up by path.
class SysConfigTool : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_ = fs::path(PLV_BINARY_DIR) / "bin/plvtool";
    // The skip returns from SetUp before the folder is made, so dir_ stays empty, which TearDown
    // has to allow for.
    if (!fs::exists(tool_)) GTEST_SKIP() << "plvtool is not built";
    dir_ = plvtest::MakeTempFolder("sysconfig-tool");
  }
  void TearDown() override {
    std::error_code ec;
    // TearDown runs after a skipped SetUp too, hence the test for an empty path. The error_code
    // form keeps a failed removal from throwing.
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  // The command's standard output.
  std::string Run(std::vector<std::string> args) {
    // The program goes in front, so args[2] in the failure message is the second word the caller
    // gave, such as "gather" in {"sysconfig", "gather"}. Callers must pass at least two words.
    args.insert(args.begin(), tool_.string());
    // Every call writes to the same out.bin, so the text is read back and returned by value before
    // another call can replace it.
    const std::string out = (dir_ / "out.bin").string();
    EXPECT_EQ(plvtest::RunProgram(args, out), 0) << args[2];
    return ReadFile(out);
  }
  // gather's lines as PATH -> VALUE.
  std::map<std::string, std::string> Facts(const std::string& text) {
    // A path that occurs twice keeps its last value. Text values keep their surrounding quotes and
    // escapes, so expectations have to spell them out.
    std::map<std::string, std::string> facts;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      // The first " = " splits the line, so a value may contain another one. "CAPABLE = 0" splits
      // at 7 and the value starts at 10. Lines without the separator are dropped.
      const size_t eq = line.find(" = ");
      if (eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 3);
    }
    return facts;
  }
  fs::path tool_, dir_;
};

TEST_F(SysConfigTool, ReportsMatchThePythonBuildByteForByte) {
  const fs::path facts = dir_ / "facts.txt";
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before the tool reads it. The values cover awkward cases: quotes, a backslash and é in texts,
  // two adapters with different shader versions, a full drive, and a size one byte short of 1 MB.
  std::ofstream(facts) << "mem 1073676288\nmhz 2394\n"
                          "dxdiag DxDiag_SystemInfo szProcessorEnglish bstr Test CPU (4 CPUs), ~2.4GHz\n"
                          "dxdiag DxDiag_SystemInfo szSystemManufacturerEnglish bstr Maker \"Q\"\\ Inc \xC3\xA9\n"
                          "dxdiag DxDiag_SystemInfo ullUsedPageFile bstr 1048576\n"
                          "dxdiag DxDiag_SystemInfo ullAvailPageFile bstr 2199023255552\n"
                          "dxdiag DxDiag_SystemInfo szOSExLongEnglish bstr Debian, Linux 6.1\n"
                          "dxdiag DxDiag_SystemInfo dwOSPlatformID ui4 2\n"
                          "dxdiag DxDiag_SystemInfo dwOSMajorVersion ui4 5\n"
                          "dxdiag DxDiag_SystemInfo dwOSMinorVersion ui4 1\n"
                          "dxdiag DxDiag_DisplayDevices.0 szDescription bstr Adapter One\n"
                          "dxdiag DxDiag_DisplayDevices.0 szDisplayMemoryEnglish bstr 64.0 MB\n"
                          "dxdiag DxDiag_DisplayDevices.1 szDescription bstr Adapter Two\n"
                          "dxdiag DxDiag_DirectSound.DxDiag_SoundDevices.0 szDescription bstr Speakers\n"
                          "dxdiag DxDiag_DirectSound.DxDiag_SoundDevices.0 szDriverName bstr snd_hda_intel\n"
                          "dxdiag DxDiag_DirectSound.DxDiag_SoundCaptureDevices.0 szDescription bstr Mic\n"
                          "d3d 0 has32 1 ps 0x0200\nd3d 1 has32 0 ps 0x0101\n"
                          "drive / ext4 1073741824 2199023255552 Fixture Disk \xC3\xA9\n"
                          "drive /media/stick vfat 0 1048575\n";
  const fs::path script = dir_ / "config.txt";
  // The script asks for 3000 MHz where the facts give 2394, and it holds one line without an
  // equals sign. Binary mode writes the CR LF ends exactly as spelled here.
  std::ofstream(script, std::ios::binary)
      << "Requirements\r\nDirectX = 9.0c\r\ncpuspeedmhz = 3000\r\nbad line\r\nEnd\r\nRecommendations\r\nEnd\r\n"
         "StartingApplytoAll\r\nEnd\r\nFinishingApplytoAll\r\nEnd\r\n";
  const fs::path set = dir_ / "set.xml";
  // One run serves two checks: its standard output is the list of facts, and --out writes the XML
  // that xmllint reads at the end.
  const std::string gathered =
      Run({"sysconfig", "gather", "--facts", facts.string(), "--script", script.string(), "--out", set.string()});
  const fs::path gatherFile = dir_ / "gather.txt";
  // The Python build gets these gathered facts and not the fact file, so the comparison below
  // covers the formatting of the texts, while the expectations on f cover the gathering.
  std::ofstream(gatherFile, std::ios::binary) << gathered;
  const std::map<std::string, std::string> f = Facts(gathered);
  EXPECT_EQ(f.at("CAPABLE"), "0");
  // Quotes and backslashes inside a text each gain a backslash, while é stays as its two UTF-8
  // bytes.
  EXPECT_EQ(f.at("SYSTEM.MANUFACTURER"), "\"Maker \\\"Q\\\"\\\\ Inc \xC3\xA9\"");
  // The shader version has its major number in the high byte and its minor in the low one: 0x0101
  // reads as 1.1.
  EXPECT_EQ(f.at("DX.DISPLAYDEVICES[1].PIXELSHADERVERSIONSTR"), "\"1.1\"");
  EXPECT_EQ(f.at("DX.DISPLAYDEVICES[0].RAMMB"), "64");
  EXPECT_EQ(f.at("SYSTEM.DRIVES[0].FREESPACE"), "1073741824");
  // 2199023255552 / 1073741824 is 2048, and the text stays in GB however large the number gets
  // here.
  EXPECT_EQ(f.at("SYSTEM.DRIVES[0].MAXSPACESTR"), "\"2048.0 GB\"");
  EXPECT_EQ(f.at("SYSTEM.DRIVES[1].DRIVEINDEX"), "1");
  // The unit is chosen before rounding. 1048575 bytes are below 1 MB, so they are shown in KB, and
  // 1023.999 rounds to 1024.0.
  EXPECT_EQ(f.at("SYSTEM.DRIVES[1].MAXSPACESTR"), "\"1024.0 KB\"");
  for (const char* mode : {"report", "diagnostics"}) {
    SCOPED_TRACE(mode);
    const std::string ours = Run({"sysconfig", mode, "--facts", facts.string(), "--script", script.string()});
    const fs::path reference = dir_ / "reference.txt";
    // An assertion, because a failed Python run would leave no usable reference to compare with.
    ASSERT_EQ(plvtest::RunProgram({"python3", PLV_SOURCE_DIR "/tests/studio/shell/sysconfig/report_reference.py",
                                   mode, gatherFile.string()},
                                  reference.string()),
              0);
    EXPECT_EQ(ours, ReadFile(reference));
    // Diagnostics lines end in CR LF, report lines in LF alone.
    EXPECT_EQ(ours.find("\r\n") != std::string::npos, std::string(mode) == "diagnostics");
  }
  EXPECT_EQ(plvtest::RunProgram({"xmllint", "--noout", set.string()}), 0);
}

TEST_F(SysConfigTool, WithoutDxDiagTheOperatingSystemCheckFails) {
  const fs::path facts = dir_ / "facts.txt";
  std::ofstream(facts) << "nodxdiag\n";
  // none.txt is never created, so gather has to cope with a script path that leads nowhere as well
  // as with the missing DxDiag facts.
  const std::map<std::string, std::string> f =
      Facts(Run({"sysconfig", "gather", "--facts", facts.string(), "--script", (dir_ / "none.txt").string()}));
  EXPECT_EQ(f.at("CAPABLE"), "0");
  EXPECT_EQ(f.at("REQUIREMENTSSUMMARYLOG"), "\"Unsupported operating system version\"");
  // The fact is left out altogether instead of being listed as zero, so count is used; at would
  // throw on the missing key.
  EXPECT_EQ(f.count("SYSTEM.RAMMB"), 0u);
}

TEST_F(SysConfigTool, TheInstalledScriptKeepsItsLineEnds) {
  const std::string installed = ReadFile(fs::path(PLV_BINARY_DIR) / "bin/config.txt");
  const std::string source = ReadFile(fs::path(PLV_SOURCE_DIR) / "resources/program/bin/config.txt");
  EXPECT_EQ(installed, source);
  // Two missing files would both read as empty and compare equal, and the line count below would
  // pass as 0 == 0. This assertion rules that out.
  ASSERT_FALSE(installed.empty());
  size_t lfs = 0, crlfs = 0;
  for (size_t i = 0; i < installed.size(); ++i) {
    // Each line feed is counted, and counted again if a carriage return comes before it, so equal
    // totals mean no bare line feed. "a\r\nb\n" would give 2 and 1. The check on i keeps the look
    // back inside the string.
    if (installed[i] != '\n') continue;
    ++lfs;
    if (i > 0 && installed[i - 1] == '\r') ++crlfs;
  }
  EXPECT_EQ(lfs, crlfs);
  // The -text attribute stops git from converting line ends on checkout, which would otherwise
  // change the script's bytes on some machines.
  EXPECT_NE(ReadFile(fs::path(PLV_SOURCE_DIR) / ".gitattributes").find("resources/program/bin/config.txt -text"),
            std::string::npos);
  // The shipped script runs without errors and states its requirements.
  const std::map<std::string, std::string> f = Facts(Run({"sysconfig", "gather"}));
  EXPECT_EQ(f.at("SYNTAXERROR"), "0");
  EXPECT_EQ(f.at("REQUIREMENTS.DXVERSIONLETTER"), "99");
  EXPECT_EQ(f.at("REQUIREMENTS.SYSTEMRAMMB"), "256");
}

TEST_F(SysConfigTool, ThisMachinesFacts) {
  // Without --facts the tool reads the machine itself, so the expected values below are worked out
  // from the same system sources and not written as constants.
  const std::map<std::string, std::string> f = Facts(Run({"sysconfig", "gather"}));
  // Memory: /proc/meminfo's MemTotal rounded up to 8 MB.
  std::istringstream meminfo(ReadFile("/proc/meminfo"));
  std::string key;
  uint64_t kb = 0;
  while (meminfo >> key && key != "MemTotal:") meminfo.ignore(1 << 10, '\n');
  meminfo >> kb;
  const uint64_t bytes = kb * 1024, step = 8ull << 20;
  // Adding step - 1 before the integer division rounds up, and an exact multiple stays as it is. A
  // MemTotal of 16303980 kB is a little over 1990 steps, so it becomes 1991 steps of 8 MB, or
  // 15928.
  EXPECT_EQ(f.at("SYSTEM.RAMMB"), std::to_string((bytes + step - 1) / step * step / 1048576));
  // The processor text names the processors online.
  const fs::path online = dir_ / "online.txt";
  ASSERT_EQ(plvtest::RunProgram({"getconf", "_NPROCESSORS_ONLN"}, online.string()), 0);
  // FirstLine removes getconf's newline, which would otherwise end up inside the text searched
  // for. The speed after the tilde is left unchecked.
  EXPECT_NE(f.at("SYSTEM.CPUSTR").find("(" + FirstLine(ReadFile(online)) + " CPUs), ~"), std::string::npos);
  // The system's name: os-release's PRETTY_NAME and uname -r.
  std::string pretty = "Linux";
  // /etc/os-release takes precedence, and the copy under /usr/lib is read only when that one does
  // not exist. If no line matches, the name stays "Linux".
  std::istringstream release(ReadFile(fs::exists("/etc/os-release") ? "/etc/os-release" : "/usr/lib/os-release"));
  std::string line;
  while (std::getline(release, line)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    // 12 is the length of "PRETTY_NAME=". The value may be quoted or bare, so the quotes are
    // removed only when the first character is one.
    pretty = line.substr(12);
    if (pretty.size() >= 2 && pretty.front() == '"') pretty = pretty.substr(1, pretty.size() - 2);
  }
  const fs::path uname = dir_ / "uname.txt";
  ASSERT_EQ(plvtest::RunProgram({"uname", "-r"}, uname.string()), 0);
  // A pretty name of Debian and a release of 6.1 give "Debian, Linux 6.1", with the quotes as part
  // of the fact.
  EXPECT_EQ(f.at("OS.NAME"), "\"" + pretty + ", Linux " + FirstLine(ReadFile(uname)) + "\"");
  EXPECT_EQ(f.at("OS.TAG"), "9");
  // DMI: the vendor and product, empty without them.
  EXPECT_EQ(f.at("SYSTEM.MANUFACTURER"), "\"" + FirstLine(ReadFile("/sys/class/dmi/id/sys_vendor")) + "\"");
  EXPECT_EQ(f.at("SYSTEM.MODEL"), "\"" + FirstLine(ReadFile("/sys/class/dmi/id/product_name")) + "\"");
  // One sound device per ALSA playback PCM.
  std::istringstream pcm(ReadFile("/proc/asound/pcm"));
  // Each line adds 1 if it mentions playback and 0 if not. Without ALSA the file reads as empty,
  // so no sound device may be listed either.
  size_t playback = 0;
  while (std::getline(pcm, line)) playback += line.find("playback") != std::string::npos;
  size_t listed = 0;
  // Descriptions are counted because each device has one. Matching the prefix without an index
  // covers a single device, printed without brackets, as well as several.
  for (const auto& [path, value] : f)
    listed += path.rfind("DX.SOUNDDEVICES", 0) == 0 && path.find(".DESCRIPTION") != std::string::npos;
  EXPECT_EQ(listed, playback);
}

TEST_F(SysConfigTool, ThisMachinesDrivesAgreeWithDfFindmntAndLsblk) {
  const std::map<std::string, std::string> f = Facts(Run({"sysconfig", "gather"}));
  // Removes the first and last character without looking at them, so it suits quoted texts only.
  // Escapes inside are left alone.
  const auto unquote = [](const std::string& v) { return v.size() >= 2 ? v.substr(1, v.size() - 2) : v; };
  // Gives a tool's output without its blank lines. A tool that fails gives an empty list, so
  // callers must check the size before indexing.
  const auto lines = [this](const std::vector<std::string>& argv) {
    const fs::path out = dir_ / "tool.txt";
    std::vector<std::string> result;
    if (plvtest::RunProgram(argv, out.string()) != 0) return result;
    std::istringstream in(ReadFile(out));
    for (std::string line; std::getline(in, line);)
      if (line.find_first_not_of(' ') != std::string::npos) result.push_back(line);
    return result;
  };
  bool root = false;
  // Declared outside the loop because its final value is the number of drives found.
  size_t i = 0;
  for (;; ++i) {
    // A list of one entry is printed without its index.
    std::string at = "SYSTEM.DRIVES[" + std::to_string(i) + "].";
    // Only index 0 may fall back to the form without brackets. With a single drive, index 1 is
    // then not found and the loop ends.
    if (i == 0 && !f.count(at + "DRIVELETTER")) at = "SYSTEM.DRIVES.";
    if (!f.count(at + "DRIVELETTER")) break;
    const std::string point = unquote(f.at(at + "DRIVELETTER"));
    SCOPED_TRACE(point);
    root |= point == "/";
    EXPECT_EQ(f.at(at + "DRIVEINDEX"), std::to_string(i));
    // df: the file system type, its size exactly, the free space as it is a moment later.
    const std::vector<std::string> df = lines({"df", "-B1", "--output=fstype,size,avail", point});
    // One header and one row are expected. The assertion protects df[1] below.
    ASSERT_EQ(df.size(), 2u);
    std::istringstream row(df[1]);
    std::string type;
    uint64_t size = 0, avail = 0;
    row >> type >> size >> avail;
    EXPECT_EQ(unquote(f.at(at + "FILESYSTEM")), type);
    EXPECT_EQ(f.at(at + "MAXSPACE"), std::to_string(size));
    const double free = std::stod(f.at(at + "FREESPACE"));
    // Other programs write meanwhile: within a twentieth of the size.
    EXPECT_NEAR(free, static_cast<double>(avail), static_cast<double>(size) / 20 + 1048576.0);
    // The disk's model as lsblk reads it (a partition's from its disk).
    const std::vector<std::string> source = lines({"findmnt", "-nvo", "SOURCE", "-M", point});
    // Sources such as tmpfs or overlay have no device to ask about, so the model check is skipped
    // for them. back() picks the last one listed if several mounts share the point.
    if (source.empty() || source.back().rfind("/dev/", 0) != 0) continue;
    // With -s lsblk lists the partition first and the disk it lies on after it. A partition's
    // model is blank and was dropped by lines, so the last entry is the disk's.
    std::vector<std::string> models = lines({"lsblk", "-nso", "MODEL", source.back()});
    std::string model = models.empty() ? "" : models.back();
    while (!model.empty() && model.back() == ' ') model.pop_back();
    while (!model.empty() && model.front() == ' ') model.erase(0, 1);
    EXPECT_EQ(unquote(f.at(at + "MODEL")), model);
  }
  EXPECT_TRUE(root);
  EXPECT_GE(i, 1u);
  // The diagnostics list them under Disk Info.
  EXPECT_NE(Run({"sysconfig", "diagnostics"}).find("Disk Info\r\n\tDrive       : "), std::string::npos);
}

TEST_F(SysConfigTool, TheSimulatedCardAndVirtualMicrophonesAreListed) {
  const fs::path devices = dir_ / "devices.txt";
  std::ofstream(devices) << "mic \"Desk Mic\" tone=440\n";
  ::setenv("PLOVORA_CARD", "sim", 1);
  ::setenv("PLV_VIRTUAL_DEVICES", devices.c_str(), 1);
  // The environment belongs to the whole test process, so both variables are set just before this
  // run and removed right after it, or later tests would see the simulated devices too.
  const std::map<std::string, std::string> f = Facts(Run({"sysconfig", "gather"}));
  ::unsetenv("PLOVORA_CARD");
  ::unsetenv("PLV_VIRTUAL_DEVICES");
  bool sim = false, mic = false;
  // The search goes over every path, because real sound devices on the machine may take the lower
  // indexes.
  for (const auto& [path, value] : f) {
    sim |= path.rfind("DX.SOUNDDEVICES", 0) == 0 && value == "\"Plovora simulated sound card\"";
    mic |= path.rfind("DX.SOUNDCAPTUREDEVICES", 0) == 0 && value == "\"Desk Mic\"";
  }
  EXPECT_TRUE(sim);
  EXPECT_TRUE(mic);
}

}  // namespace

namespace {

// Reuses the folder and Run of the base fixture. Its own Facts writes a fact file and hides the
// base's Facts, which parses gather's output, so a plain call in these tests means the writer.
class AboutShot : public SysConfigTool {
 protected:
  // Takes the memory in bytes as decimal text. Each call overwrites the same file, so a path from
  // an earlier call then leads to the newer facts.
  fs::path Facts(const std::string& memory) {
    const fs::path facts = dir_ / "about-facts.txt";
    std::ofstream(facts) << "mem " << memory << "\n"
                         << "dxdiag DxDiag_SystemInfo szProcessorEnglish bstr CPU {x} \\par [DNT_PSFLAG] \xC3\xA9\n"
                            "dxdiag DxDiag_SystemInfo dwOSPlatformID ui4 2\n"
                            "dxdiag DxDiag_SystemInfo dwOSMajorVersion ui4 5\n"
                            "dxdiag DxDiag_SystemInfo dwOSMinorVersion ui4 1\n"
                            "dxdiag DxDiag_SystemInfo dwDirectXVersionMajor ui4 9\n"
                            "dxdiag DxDiag_SystemInfo dwDirectXVersionMinor ui4 0\n"
                            "dxdiag DxDiag_SystemInfo szDirectXVersionLetter bstr c\n"
                            "dxdiag DxDiag_DisplayDevices.0 szDescription bstr Adapter One\n"
                            "d3d 0 has32 0 ps 0x0000\n";
    return facts;
  }
  // Blank lines are kept, and a carriage return stays at the end of its line.
  std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }
  // Returns the rest of the first line that starts with the kind and a space: "background #FFFFFF"
  // gives "#FFFFFF". A missing kind gives an empty string, so the comparison in the test fails.
  std::string Probe(const std::vector<std::string>& lines, const std::string& kind) {
    for (const std::string& l : lines)
      if (l.rfind(kind + " ", 0) == 0) return l.substr(kind.size() + 1);
    return "";
  }
};

TEST_F(AboutShot, FactsMissingTheRequirementsAreMarkedAndEscaped) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("PLOVORA_PACK_FILE", PLV_BINARY_DIR "/bin/Plovora30en_US.pack", 1);
  const fs::path png = dir_ / "about.png";
  // 128 MB is below the shipped script's 256 MB.
  const std::vector<std::string> low =
      Lines(Run({"ui", "shot", "about", png.string(), "--facts", Facts("134217728").string(), "rtf", "pane", "ok"}));
  const std::string rtf = Probe(low, "rtf");
  // The probe prints each RTF backslash doubled, and the C++ literal doubles it again, so four
  // here stand for one in the RTF. \cf2\b is the marked style, and \cf1\b0 the normal one.
  EXPECT_NE(rtf.find("\\\\cf2\\\\b System memory"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find("\\\\cf1\\\\b0 Processor speed"), std::string::npos);
  EXPECT_NE(rtf.find("\\\\cf1\\\\b0 Display memory"), std::string::npos);
  // No 32-bit colour: the flag is the inverse of the others.
  EXPECT_NE(rtf.find("\\\\cf2\\\\b 32-bit 3D"), std::string::npos);
  // The fact's braces, backslash, placeholder-looking text and é change nothing.
  EXPECT_NE(rtf.find("CPU \\\\{x\\\\} \\\\\\\\par [DNT_PSFLAG] \\\\u233?"), std::string::npos);
  EXPECT_EQ(Probe(low, "background"), "#FFDFDF");
  ASSERT_EQ(plvtest::RunProgram({"identify", png.string()}), 0);
  // Enough memory: every fact normal, a white pane.
  const std::vector<std::string> fine =
      Lines(Run({"ui", "shot", "about", png.string(), "--facts", Facts("1073741824").string(), "rtf", "pane", "ok"}));
  EXPECT_NE(Probe(fine, "rtf").find("\\\\cf1\\\\b0 System memory"), std::string::npos);
  EXPECT_EQ(Probe(fine, "background"), "#FFFFFF");
}

TEST_F(AboutShot, CopyPutsTheVersionAndDiagnosticsOnTheDesktopsClipboard) {
  if (!fs::exists("/usr/bin/xclip") || !fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "xclip or Xvfb missing";
  ::setenv("PLOVORA_PACK_FILE", PLV_BINARY_DIR "/bin/Plovora30en_US.pack", 1);
  const fs::path facts = Facts("134217728");
  const std::string diagnostics = Run({"sysconfig", "diagnostics", "--facts", facts.string()});
  // The copied text is the version line followed by the very bytes the diagnostics command prints
  // for the same facts.
  const std::string expected = "Version: 3.0.0.0\r\n" + diagnostics;
  // In the process: the probe.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::vector<std::string> probed = Lines(
      Run({"ui", "shot", "about", (dir_ / "a.png").string(), "--facts", facts.string(), "click:13771", "clipboard", "ok"}));
  // The probe prints the clipboard quoted and with escapes, so \\r\\n here matches visible
  // letters, not real line ends. Only the start is compared.
  EXPECT_EQ(Probe(probed, "clipboard").rfind("\"Version: 3.0.0.0\\r\\n\\r\\nSysConfig Diagnostics\\r\\n", 0), 0u);
  // On the desktop: xclip under Xvfb.
  const fs::path out = dir_ / "clip.txt";
  ASSERT_EQ(plvtest::RunProgram({"python3", PLV_SOURCE_DIR "/tests/studio/shell/sysconfig/about_clipboard.py",
                                 tool_.string(), facts.string(), dir_.string()},
                                out.string()),
            0);
  std::map<std::string, std::string> targets;
  for (const std::string& line : Lines(ReadFile(out))) {
    const size_t space = line.find(' ');
    // Lines with a colon carry screen details, not clipboard data, and are passed over.
    if (line.find(':') != std::string::npos) continue;
    std::string bytes;
    // Two hex digits make one byte: "utf8 56657273" gives "Vers". The bound stops before a lone
    // last digit.
    for (size_t i = space + 1; i + 1 < line.size(); i += 2) bytes += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
    targets[line.substr(0, space)] = bytes;
  }
  EXPECT_EQ(targets["utf8"], expected);
  // STRING is Latin-1 on X: the same text with é as one byte.
  std::string latin1 = expected;
  // Only the first é is replaced, so the text must contain exactly one, which comes from the
  // processor fact. If it were missing, replace would throw.
  latin1.replace(latin1.find("\xC3\xA9"), 2, "\xE9");
  EXPECT_EQ(targets["string"], latin1);
}

TEST_F(AboutShot, TheDisplayIsTheScreenXdpyinfoReports) {
  if (!fs::exists("/usr/bin/xclip") || !fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/xdpyinfo"))
    GTEST_SKIP() << "xclip, Xvfb or xdpyinfo missing";
  ::setenv("PLOVORA_PACK_FILE", PLV_BINARY_DIR "/bin/Plovora30en_US.pack", 1);
  const fs::path out = dir_ / "clip.txt";
  // A dash stands in place of the fact file, so the display mode comes from the running screen and
  // not from a fixture.
  ASSERT_EQ(plvtest::RunProgram({"python3", PLV_SOURCE_DIR "/tests/studio/shell/sysconfig/about_clipboard.py",
                                 tool_.string(), "-", dir_.string()},
                                out.string()),
            0);
  std::string width, height, depth, copied;
  for (const std::string& line : Lines(ReadFile(out))) {
    if (line.rfind("dimensions:", 0) == 0) {
      // 11 is the length of "dimensions:". Reading one word takes "1280x1024" and leaves the rest
      // of the line, and the x then splits it into 1280 and 1024.
      std::istringstream in(line.substr(11));
      std::string size;
      in >> size;
      width = size.substr(0, size.find('x'));
      height = size.substr(size.find('x') + 1);
    } else if (line.rfind("depth of root window:", 0) == 0) {
      std::istringstream in(line.substr(21));
      in >> depth;
    } else if (line.rfind("utf8 ", 0) == 0) {
      for (size_t i = 5; i + 1 < line.size(); i += 2) copied += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
    }
  }
  // With an empty width the text searched for below would be meaningless, so a missing dimensions
  // line stops the test here.
  ASSERT_FALSE(width.empty());
  EXPECT_NE(copied.find("\tDisplay Mode                   : " + width + " x " + height + " ("), std::string::npos) << copied;
  (void)depth;
}

}  // namespace
