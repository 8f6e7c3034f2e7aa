// Gather over fixed DxDiag trees and probe answers: the initial results,
// the four requirement checks and their texts, the facts the probes derive,
// and the caller's message table.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/sysinfo/DxDiag.h"
#include "platform/win32/WideChar.h"
#include "studio/core/ClassRegistry.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/shell/sysconfig/MachineProbes.h"
#include "studio/shell/sysconfig/SysConfig.h"
#include "studio/shell/sysconfig/SystemInfoDiagnostics.h"
#include "tests/common/TempFolder.h"

#include <filesystem>
#include <fstream>

namespace sysconfig {
namespace {

using plv::sysinfo::DxDiagNode;
using plv::sysinfo::DxDiagValue;

// Builds the system part of a DxDiag tree. Platform 2 is the NT line and 1 is Windows 9x. DirectX
// is fixed at 9.0 so that the letter alone decides the DirectX check; an empty letter stands for a
// plain 9.0.
DxDiagNode Machine(uint32_t platform, uint32_t major, uint32_t minor, const char16_t* dxLetter) {
  DxDiagNode root;
  DxDiagNode& s = root.Child(u"DxDiag_SystemInfo");
  s.Set(u"dwOSPlatformID", DxDiagValue::UInt32(platform));
  s.Set(u"dwOSMajorVersion", DxDiagValue::UInt32(major));
  s.Set(u"dwOSMinorVersion", DxDiagValue::UInt32(minor));
  s.Set(u"dwDirectXVersionMajor", DxDiagValue::UInt32(9));
  s.Set(u"dwDirectXVersionMinor", DxDiagValue::UInt32(0));
  s.Set(u"szDirectXVersionLetter", DxDiagValue::Text(dxLetter));
  return root;
}

// Runs the whole gathering against replaced machine facts. The DxDiag source and the probe answers
// are process-wide, so SetUp installs defaults, Gather installs the tree, and TearDown puts both
// back. Loops over table rows call the pair themselves to get a new folder and set.
class Gathered : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterAllStatics();
    dir_ = plvtest::MakeTempFolder("sysconfig");
    // The default machine has 512 MB and 2000 MHz; the processor and memory row of the checks
    // relies on these numbers.
    ProbeAnswers answers;
    answers.memoryBytes = 512ull << 20;
    answers.processorMHz = 2000;
    SetProbeAnswers(answers);
  }
  void TearDown() override {
    // The view goes before the set it reads. Clearing set_ afterwards keeps a repeated TearDown
    // from releasing it twice.
    view_.reset();
    if (set_) set_->Release();
    set_ = nullptr;
    plv::sysinfo::SetDxDiagSource(nullptr, false);
    SetProbeAnswers({});
    std::error_code ec;
    // The error_code overload is used so that a failed removal does not throw out of TearDown.
    std::filesystem::remove_all(dir_, ec);
  }
  // Installs the tree, writes the script if there is one, gathers, and opens a view on the result.
  // With an empty script no file is written, so the path names a missing file and the built-in
  // requirements apply.
  void Gather(const DxDiagNode* tree, const std::string& script = "", bool fail = false,
              const std::vector<std::u16string>* messages = nullptr) {
    // The tree is copied into shared ownership, so the caller's own tree is left unchanged and
    // need not outlive the source.
    plv::sysinfo::SetDxDiagSource(tree ? std::make_shared<const DxDiagNode>(*tree) : nullptr, fail);
    const std::string path = (dir_ / "config.txt").string();
    // Binary mode keeps the CR LF pairs as written. The temporary stream closes at the end of this
    // statement, so the file is complete before Gather opens it.
    if (!script.empty()) std::ofstream(path, std::ios::binary) << script;
    auto* config = new CSysConfig();
    ASSERT_EQ(config->Gather(Utf8ToUtf16(path).c_str(), &set_, messages), S_OK);
    // The property set has its own reference and outlives the object that filled it.
    config->Release();
    view_ = std::make_unique<SystemInfoDiagnostics>(set_);
  }
  std::vector<std::string> Log(const char* name) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < view_->Count(name); ++i) out.push_back(Utf16ToUtf8(view_->Entry(name, i)));
    return out;
  }
  // Returns a borrowed pointer, valid until TearDown releases the set.
  IQBPropertySet* Device(const char* list, uint32_t i) {
    IQBPropertySet* d = view_->ListEntry(list, i);
    if (d) d->Release();  // the set keeps it
    return d;
  }

  std::filesystem::path dir_;
  IQBPropertySet* set_ = nullptr;
  std::unique_ptr<SystemInfoDiagnostics> view_;
};

const char kScriptHead[] = "Requirements\r\n";
const char kScriptTail[] =
    "End\r\nRecommendations\r\nEnd\r\nStartingApplytoAll\r\nEnd\r\nFinishingApplytoAll\r\nEnd\r\n";

TEST_F(Gathered, WithoutScriptTheBuiltInRequirementsHold) {
  const DxDiagNode tree = Machine(2, 5, 1, u"c");
  Gather(&tree);
  EXPECT_EQ(view_->Int("Capable"), 1);
  EXPECT_EQ(view_->Int("HWSupported"), 1);
  EXPECT_EQ(view_->Int("SWSupported"), 1);
  EXPECT_EQ(view_->Int("SafeMode"), 0);
  EXPECT_EQ(view_->Int("Quarantined"), 0);
  EXPECT_EQ(view_->Int("SyntaxError"), 0);
  EXPECT_EQ(view_->Int("Requirements.WinNTVersionMajor"), 5);
  // The largest 32-bit integer as the minimum means that no 9x version can reach it, so without a
  // script only NT systems pass.
  EXPECT_EQ(view_->Int("Requirements.Win9XVersionMajor"), 2147483647);
  EXPECT_EQ(view_->Int("Requirements.Win9XVersionMinor"), 2147483647);
  EXPECT_EQ(view_->Int("Recommendations.CpuSpeedMHz"), 0);
  EXPECT_TRUE(Log("RequirementsSummaryLog").empty());
  EXPECT_TRUE(Log("RequirementsDetailsLog").empty());
}

// Each row pairs a machine with requirement statements and lists the expected texts. Statements
// left empty keep the built-in minimums in force.
TEST_F(Gathered, RequirementChecksAndTheirTexts) {
  struct Case {
    const char* what;
    DxDiagNode tree;
    bool noDxDiag;
    std::string statements;
    int32_t capable;
    std::vector<std::string> summary, details;
  };
  const std::string osDetails = "This operating system is not supported.\nPlease install this software on ";
  // Versions compare by major, minor, then letter code. DirectX 9.0 without a letter counts as a
  // blank, 32, and is below 'c', 99; the reverse passes. Likewise 4.10 with a blank meets win98
  // but misses win98se, whose letter is 'a', 97. The blank is also printed, hence the two spaces
  // after "9.0" in the DirectX text. The last row has 2000 MHz against 3000 and 512 MB against
  // 1024, and both checks add an empty summary line but no details.
  const Case cases[] = {
      {"no DxDiag: platform and version read 0", {}, true, "", 0, {"Unsupported operating system version"},
       {osDetails + "Micorosft Windows 2000 or above."}},
      {"winxp required on Windows 2000", Machine(2, 5, 0, u"c"), false, "WinNTMinimumVersion = winxp\r\n", 0,
       {"Unsupported operating system version"}, {osDetails + "Micorosft Windows XP or above."}},
      {"Windows 9x never passes the built-in minimum", Machine(1, 4, 10, u"c"), false, "", 0,
       {"Unsupported operating system version"}, {osDetails + "Unknown operating system or above."}},
      {"equal 9x versions: a blank letter meets win98", Machine(1, 4, 10, u"c"), false,
       "Win9XMinimumVersion = win98\r\n", 1, {}, {}},
      {"equal 9x versions: a blank letter misses win98se", Machine(1, 4, 10, u"c"), false,
       "Win9XMinimumVersion = win98se\r\n", 0, {"Unsupported operating system version"},
       {osDetails + "Microsoft Windows 98SE or above."}},
      {"DirectX 9.0 without a letter is below 9.0c", Machine(2, 5, 1, u""), false, "DirectX = 9.0c\r\n", 0,
       {"Unsupported DirectX version"},
       {"The DirectX version 9.0  installed on this computer is not supported.\nPlease install DirectX version 9.0c "
        "or higher."}},
      {"DirectX 9.0c meets 9.0", Machine(2, 5, 1, u"c"), false, "DirectX = 9.0\r\n", 1, {}, {}},
      {"processor and memory below: two empty summary lines", Machine(2, 5, 1, u"c"), false,
       "cpuspeedmhz = 3000\r\nSystemRAMMB = 1024\r\n", 0, {"", ""}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    // A null tree goes with the failure flag, so the source reports an error instead of an empty
    // machine.
    Gather(c.noDxDiag ? nullptr : &c.tree, std::string(kScriptHead) + c.statements + kScriptTail, c.noDxDiag);
    EXPECT_EQ(view_->Int("Capable"), c.capable);
    EXPECT_EQ(Log("RequirementsSummaryLog"), c.summary);
    EXPECT_EQ(Log("RequirementsDetailsLog"), c.details);
  }
  // The flags of the two failed checks.
  EXPECT_EQ(view_->Int("Requirements.Results.CpuSpeedMHz"), 1);
  // Here 1 marks a failed check. Both lines read the set left by the final row, so the processor
  // and memory row has to stay last in the table.
  EXPECT_EQ(view_->Int("Requirements.Results.SystemRAMMB"), 1);
}

TEST_F(Gathered, ACallersTableServesChecksAndScriptErrors) {
  // Messages are found by index: 1 and 2 are the summary and details of the operating system
  // check, 22 the missing equals sign. Unset entries stay empty.
  std::vector<std::u16string> table(42);
  table[1] = u"OS too old";
  table[2] = u"Need %s, %s and %d";
  table[22] = u"No equals";
  table[41] = u"?";
  Gather(nullptr, std::string(kScriptHead) + "cpuspeedmhz 800\r\nFoo = 1\r\n" + kScriptTail + "\x01", true, &table);
  EXPECT_EQ(Log("RequirementsSummaryLog"), std::vector<std::string>{"OS too old"});
  // Only "%s" is filled; a "%s" with no text left and other conversions stay as written.
  EXPECT_EQ(Log("RequirementsDetailsLog"), std::vector<std::string>{"Need Micorosft Windows 2000, %s and %d"});
  EXPECT_EQ(Log("SyntaxErrorLog"), std::vector<std::string>{"config.txt(2): No equals\tcpuspeedmhz 800"});
}

TEST_F(Gathered, MemoryAndProcessorFacts) {
  struct Case {
    uint64_t bytes;
    uint32_t mhz;
    int32_t ramMB;
    const char* ramText;
    int32_t speed;
    const char* speedText;
  };
  // Memory is rounded up: 1073676288 bytes is 64 KB short of 1 GB and gives 1024, while a single
  // byte over 512 MB gives 520. Speeds near a round figure snap to it, 2394 to 2400, but 866
  // stays. From 1000 MHz the text changes to GHz without a trailing ".0", whereas memory text
  // keeps its decimal.
  const Case cases[] = {
      {1073676288ull, 2394, 1024, "1.0 GB", 2400, "2.4 GHz"},
      {512ull << 20, 866, 512, "512.0 MB", 866, "866 MHz"},
      {(512ull << 20) + 1, 1000, 520, "520.0 MB", 1000, "1 GHz"},
      {0, 0, 0, "0.0 B", 0, "0 MHz"},
  };
  const DxDiagNode tree = Machine(2, 5, 1, u"c");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    TearDown();
    SetUp();
    ProbeAnswers answers;
    answers.memoryBytes = c.bytes;
    answers.processorMHz = c.mhz;
    // Replaces the defaults from SetUp, and has to come before Gather, which reads the answers.
    SetProbeAnswers(answers);
    Gather(&tree);
    EXPECT_EQ(view_->Int("System.RAMMB"), c.ramMB);
    EXPECT_EQ(Utf16ToUtf8(view_->Text("System.RAMStr")), c.ramText);
    EXPECT_EQ(view_->Int("System.CPUSpeedMHz"), c.speed);
    EXPECT_EQ(Utf16ToUtf8(view_->Text("System.CPUSpeedStr")), c.speedText);
  }
}

TEST(MemorySize, UnitsStopAtGigabytes) {
  // 2 << 40 bytes is two terabytes, shown as 2048 GB because no larger unit exists.
  EXPECT_EQ(FormatMemorySize(2ull << 40), u"2048.0 GB");
  // One byte below the step to KB, so the unit stays B.
  EXPECT_EQ(FormatMemorySize(1023), u"1023.0 B");
  EXPECT_EQ(FormatMemorySize(1536), u"1.5 KB");
}

TEST(HardwareId, NeedsAllFourParts) {
  uint32_t v, d, s, r;
  EXPECT_TRUE(ParseHardwareId(u"PCI\\VEN_10DE&DEV_0322&SUBSYS_00011043&REV_A1", &v, &d, &s, &r));
  EXPECT_EQ(v, 0x10DEu);
  EXPECT_EQ(d, 0x0322u);
  EXPECT_EQ(s, 0x00011043u);
  EXPECT_EQ(r, 0xA1u);
  EXPECT_FALSE(ParseHardwareId(u"USB\\VID_046D&PID_0825", &v, &d, &s, &r));
  EXPECT_FALSE(ParseHardwareId(u"PCI\\VEN_10DE&DEV_0322&SUBSYS_00011043", &v, &d, &s, &r));
  // A failed parse still hands back the parts it found: the vendor is set, while the revision,
  // 0xA1 after the first call, is 0 again.
  EXPECT_EQ(v, 0x10DEu);
  EXPECT_EQ(r, 0u);
}

TEST_F(Gathered, DeviceFactsFromDxDiag) {
  DxDiagNode tree = Machine(2, 5, 1, u"c");
  // Path creates the nodes it names, so each device can be filled straight away.
  DxDiagNode& display = tree.Path(u"DxDiag_DisplayDevices.0");
  display.Set(u"szKeyDeviceID", DxDiagValue::Text(u"PCI\\VEN_10DE&DEV_0322&SUBSYS_00000000&REV_A1"));
  display.Set(u"szDisplayMemoryEnglish", DxDiagValue::Text(u"128.0 MB"));
  display.Set(u"szDeviceIdentifier", DxDiagValue::Text(u"{abcdef00-0000-0000-0000-000000000000}"));
  // Text without a number has to give 0 MB and not an error.
  tree.Path(u"DxDiag_DisplayDevices.1").Set(u"szDisplayMemoryEnglish", DxDiagValue::Text(u"n/a"));
  DxDiagNode& render = tree.Path(u"DxDiag_DirectSound.DxDiag_SoundDevices.0");
  render.Set(u"szDriverName", DxDiagValue::Text(u"snd_hda_intel"));
  render.Set(u"szDriverVersion", DxDiagValue::Text(u"k6.1.0"));
  render.Set(u"szHardwareID", DxDiagValue::Text(u"PCI\\VEN_8086&DEV_A170&SUBSYS_86941043&REV_31"));
  render.Set(u"szGuidDeviceID", DxDiagValue::Text(u"{abcdef00-0000-0000-0000-000000000001}"));
  render.Set(u"dwDevnode", DxDiagValue::UInt32(7));
  // Has the render device's driver name and version but no hardware id of its own, which makes it
  // depend on the match.
  DxDiagNode& same = tree.Path(u"DxDiag_DirectSound.DxDiag_SoundCaptureDevices.0");
  same.Set(u"szDriverName", DxDiagValue::Text(u"snd_hda_intel"));
  same.Set(u"szDriverVersion", DxDiagValue::Text(u"k6.1.0"));
  // Shares the version but not the driver name, so it must not inherit anything. Its USB id is
  // stored as text, yet has no PCI parts to parse, which leaves the vendor at 0.
  DxDiagNode& other = tree.Path(u"DxDiag_DirectSound.DxDiag_SoundCaptureDevices.1");
  other.Set(u"szDriverName", DxDiagValue::Text(u"snd_usb_audio"));
  other.Set(u"szDriverVersion", DxDiagValue::Text(u"k6.1.0"));
  other.Set(u"szHardwareID", DxDiagValue::Text(u"USB\\VID_046D&PID_0825"));
  // A property of another type than the expected one is skipped.
  other.Set(u"dwFlags", DxDiagValue::Text(u"12"));
  Gather(&tree);

  IQBPropertySet* d0 = Device("DX.DisplayDevices", 0);
  EXPECT_EQ(SetText(d0, "VendorIDStr"), u"0x10DE");
  EXPECT_EQ(SetText(d0, "SubSysIDStr"), u"0x00000000");
  // The revision is padded to four digits like the vendor, so A1 becomes 0x00A1; the subsystem id
  // takes eight.
  EXPECT_EQ(SetText(d0, "RevisionStr"), u"0x00A1");
  EXPECT_EQ(SetInt(d0, "RAMMB"), 128);
  // The display identifier is converted to upper case, unlike the sound one below.
  EXPECT_EQ(SetText(d0, "GuidDeviceID"), u"{ABCDEF00-0000-0000-0000-000000000000}");
  EXPECT_EQ(SetInt(Device("DX.DisplayDevices", 1), "RAMMB"), 0);
  // The sound device's identifier keeps DxDiag's case.
  IQBPropertySet* s0 = Device("DX.SoundDevices", 0);
  EXPECT_EQ(SetText(s0, "GuidDeviceID"), u"{abcdef00-0000-0000-0000-000000000001}");
  // The capture device of the same driver takes the render device's hardware facts.
  IQBPropertySet* c0 = Device("DX.SoundCaptureDevices", 0);
  EXPECT_EQ(SetUInt(c0, "VendorID"), 0x8086u);
  EXPECT_EQ(SetText(c0, "DeviceIDStr"), u"0xA170");
  // The adapter number is the render device's dwDevnode, carried over with the hardware ids.
  EXPECT_EQ(SetInt(c0, "Adapter"), 7);
  IQBPropertySet* c1 = Device("DX.SoundCaptureDevices", 1);
  EXPECT_EQ(SetText(c1, "HardwareID"), u"USB\\VID_046D&PID_0825");
  EXPECT_EQ(SetUInt(c1, "VendorID"), 0u);
  // The text "12" is not converted to a number; the entry is left out altogether.
  EXPECT_EQ(EntryCount(c1, "Flags"), 0u);
}

TEST(SysConfigObject, InterfacesAndFactory) {
  RegisterAllStatics();
  // The factory has to be registered before the class id can be created through QBCreateInstance.
  ASSERT_EQ(RegisterSysConfigFactory(), S_OK);
  IQBSysConfig* config = nullptr;
  ASSERT_EQ(QBCreateInstance(CLSID_CQBSysConfig, IID_IQBSysConfig, reinterpret_cast<void**>(&config)), S_OK);
  IQBPropertySet* set = nullptr;
  // The path and the output pointer are both required, and each is refused by itself. The message
  // table is optional: null is also what the fixture passes by default.
  EXPECT_EQ(config->Gather(nullptr, &set, nullptr), E_INVALIDARG);
  EXPECT_EQ(config->Gather(u"config.txt", nullptr, nullptr), E_INVALIDARG);
  void* other = nullptr;
  EXPECT_EQ(config->QueryInterface(IID_IQBPropertySet, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  config->Release();
}

}  // namespace
}  // namespace sysconfig
