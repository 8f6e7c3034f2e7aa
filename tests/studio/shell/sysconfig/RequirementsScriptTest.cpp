// The requirements script: the worked example of a whole config.txt, and
// the lexical and block rules as one table of small scripts written byte by
// byte (CR LF, LF only, NUL inside).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/win32/WideChar.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/Property.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/shell/sysconfig/RequirementsScript.h"
#include "studio/shell/sysconfig/SysConfig.h"
#include "studio/shell/sysconfig/SystemInfoDiagnostics.h"

namespace sysconfig {
namespace {

using namespace std::string_literals;

// Holds one property set and a view over it. The view is dropped before the set is released. Table
// tests call TearDown and SetUp themselves for each row, so both have to work as a pair in the
// middle of a test, and gtest's closing TearDown then frees the last row's set.
class Script : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterAllStatics();
    ASSERT_EQ(CreateRegisteredPropertySet(&set_), 0);
    view_ = std::make_unique<SystemInfoDiagnostics>(set_);
  }
  void TearDown() override {
    view_.reset();
    if (set_) set_->Release();
  }
  // Appends a display record as a script would find it after detection. The local reference is
  // given up before returning, so the returned pointer is borrowed from the set's list.
  IQBPropertySet* AddDisplay(uint32_t vendor, uint32_t device, int32_t ramMB) {
    IQBPropertySet* d = view_->AppendListEntry("DX.DisplayDevices");
    PutUInt(d, "VendorID", vendor);
    PutUInt(d, "DeviceID", device);
    PutInt(d, "RAMMB", ramMB);
    // OldDriver starts at 1 and the two flags below at 0, so a script that clears the first or
    // raises the others leaves a visible trace, and an untouched device can be told apart.
    PutInt(d, "OldDriver", 1);
    PutInt(d, "UnsupportedDevice", 0);
    PutInt(d, "UseFixedFunction", 0);
    d->Release();
    return d;
  }
  int32_t DeviceInt(uint32_t index, const char* name) {
    IQBPropertySet* d = view_->ListEntry("DX.DisplayDevices", index);
    const int32_t v = SetInt(d, name);
    if (d) d->Release();
    return v;
  }
  // Builds a new parser for each run, so results carry over through the property set alone. The
  // name passed here is the one that prefixes each logged error line.
  HRESULT Run(const std::string& bytes) {
    RequirementsScript script(view_.get(), &messages_, nullptr);
    return script.RunText(bytes, u"config.txt");
  }
  // Returns the logged errors in the order they were written, converted to UTF-8 so they compare
  // with plain literals.
  std::vector<std::string> Errors() {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < view_->Count("SyntaxErrorLog"); ++i) out.push_back(Utf16ToUtf8(view_->Entry("SyntaxErrorLog", i)));
    return out;
  }

  IQBPropertySet* set_ = nullptr;
  std::unique_ptr<SystemInfoDiagnostics> view_;
  std::vector<std::u16string> messages_ = BuildDefaultMessageTable();
};

// Ends each line with CR LF, the last one included, so pieces can be joined without a separator.
// The lines are C strings and cannot carry a NUL; a script that needs one appends it as a
// std::string.
std::string Crlf(std::initializer_list<const char*> lines) {
  std::string out;
  for (const char* l : lines) out += std::string(l) + "\r\n";
  return out;
}

// Covers the sections in the order the script needs them: the two records, the apply-to-all start,
// one vendor with a named device and an "unknown" fallback, then the finish. The vendor's own
// block comes before its device lines and applies to both of its devices.
const std::string kWorkedExample =
    Crlf({"Requirements", "WinNTMinimumVersion = win2000", "DirectX = 9.0c", "cpuspeedmhz = 800", "SystemRAMMB = 256",
          "End", "Recommendations", "cpuspeedmhz = 1500", "End", "StartingApplytoAll", "End", "DisplayVendor = 0x1234",
          "OldDriver = 0", "End", "0x0001 = \"Board A\"", "UnsupportedDevice = 1", "End", "unknown = \"Other boards\"",
          "If DisplayRAMMB < 0x20", "UseFixedFunction = 1", "EndIf", "End", "FinishingApplytoAll", "End"});

// The three displays separate the cases: a device the script does not name, one it does, and one
// that shares the named device id under another vendor.
TEST_F(Script, WorkedExampleFillsTheRecordsAndTheMatchingDevices) {
  AddDisplay(0x1234, 0x0002, 16);
  AddDisplay(0x1234, 0x0001, 16);
  AddDisplay(0x5678, 0x0001, 16);
  EXPECT_EQ(Run(kWorkedExample), S_OK);
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(view_->Int("SyntaxError"), 0);
  // The name win2000 is stored as version 5.0.
  EXPECT_EQ(view_->Int("Requirements.WinNTVersionMajor"), 5);
  EXPECT_EQ(view_->Int("Requirements.WinNTVersionMinor"), 0);
  EXPECT_EQ(view_->Int("Requirements.DXVersionMajor"), 9);
  EXPECT_EQ(view_->Int("Requirements.DXVersionMinor"), 0);
  // The letter is kept as its character code: 'c' is 99.
  EXPECT_EQ(view_->Int("Requirements.DXVersionLetter"), 99);
  EXPECT_EQ(view_->Int("Requirements.CpuSpeedMHz"), 800);
  EXPECT_EQ(view_->Int("Requirements.SystemRAMMB"), 256);
  EXPECT_EQ(view_->Int("Recommendations.CpuSpeedMHz"), 1500);
  // Device 0x0002: the vendor block, then "unknown".
  EXPECT_EQ(DeviceInt(0, "OldDriver"), 0);
  EXPECT_EQ(DeviceInt(0, "UnsupportedDevice"), 0);
  // The fallback's condition holds because the device has 16 MB and 0x20 is 32.
  EXPECT_EQ(DeviceInt(0, "UseFixedFunction"), 1);
  // Device 0x0001: its own block only.
  EXPECT_EQ(DeviceInt(1, "OldDriver"), 0);
  // A named match keeps the "unknown" block from running as well, so UseFixedFunction stays 0
  // although this device also has 16 MB.
  EXPECT_EQ(DeviceInt(1, "UnsupportedDevice"), 1);
  EXPECT_EQ(DeviceInt(1, "UseFixedFunction"), 0);
  // Another vendor has no section.
  EXPECT_EQ(DeviceInt(2, "OldDriver"), 1);
  EXPECT_EQ(DeviceInt(2, "UnsupportedDevice"), 0);
}

// The run fails without logging a syntax error. What was read before the gap stays in the set, so
// callers cannot take E_FAIL to mean that nothing was stored.
TEST_F(Script, WithoutStartingApplytoAllNoDeviceSectionRuns) {
  AddDisplay(0x1234, 0x0002, 16);
  std::string text = kWorkedExample;
  // Removes the header together with its End; a leftover End would test a stray keyword instead of
  // a missing section.
  text.erase(text.find("StartingApplytoAll\r\nEnd\r\n"), std::string("StartingApplytoAll\r\nEnd\r\n").size());
  EXPECT_EQ(Run(text), E_FAIL);
  EXPECT_EQ(view_->Int("Recommendations.CpuSpeedMHz"), 1500);
  EXPECT_EQ(DeviceInt(0, "OldDriver"), 1);
  EXPECT_EQ(DeviceInt(0, "UseFixedFunction"), 0);
  EXPECT_TRUE(Errors().empty());
}

// The result and the error list are checked separately because they vary independently: an unknown
// OS name is logged yet the run returns S_OK, while a missing header returns E_FAIL with an empty
// log.
struct Case {
  const char* what;
  std::string text;
  HRESULT result;
  std::vector<std::string> errors;
  const char* path;  // a fact checked afterwards (null: none)
  int32_t value;
};

// Begins with the End that closes the block opened by kHead, followed by the remaining sections.
// The LF-only case writes its own End and therefore skips these first five bytes, "End" and CR LF.
const std::string kTail = Crlf({"End", "Recommendations", "End", "StartingApplytoAll", "End", "FinishingApplytoAll", "End"});
const std::string kHead = "Requirements\r\n";
// A phase-3 set whose block records whether its If held.
std::string Probe(const char* condition) {
  return Crlf({"Requirements", "End", "Recommendations", "End", "PropertySet = \"Probe\""}) + "If " + condition +
         "\r\n" + Crlf({"hit = 1", "EndIf", "End", "StartingApplytoAll", "End", "FinishingApplytoAll", "End"});
}

TEST_F(Script, RulesOfTheLanguage) {
  // One character over the limit of 253. The expected error quotes just the first 64 of them.
  const std::string longName(254, 'n');
  const std::string sixteenIfs = [] {
    std::string s;
    for (int i = 0; i < 16; ++i) s += "If cpuspeedmhz >= 0x0\r\n";
    return s;
  }();
  // Stored numbers show how odd input is read: a blank DirectX letter is a space, 32, win98se
  // stores 'a', 97, and a missing major number becomes 2147483647. Errors differ in reach: a
  // dropped assignment or an unknown left side lets the following lines run, while a misplaced
  // EndIf or an unknown operator fails the run. Values stored before a failure remain, as 700 does
  // in the NUL case.
  const Case cases[] = {
      {"LF-only lines are one line: no header, silently", "Requirements\ncpuspeedmhz = 800\nEnd\n" + kTail.substr(5),
       E_FAIL, {}, "Requirements.CpuSpeedMHz", 0},
      {"an indented header is no header", " Requirements\r\ncpuspeedmhz = 800\r\n" + kTail, E_FAIL, {},
       "Requirements.CpuSpeedMHz", 0},
      {"the text ends at its first NUL", kHead + "cpuspeedmhz = 700\r\n" + "\0"s + kTail, E_FAIL,
       {"config.txt(4): Unexpected keyword\t"}, "Requirements.CpuSpeedMHz", 700},
      {"a quoted decimal reads -1", kHead + "cpuspeedmhz = \"800\"\r\n" + kTail, S_OK, {}, "Requirements.CpuSpeedMHz",
       -1},
      {"a quoted boolean reads 0", kHead + "WOW64 = \"yes\"\r\n" + kTail, S_OK, {}, "Requirements.WOW64", 0},
      {"an empty boolean reads 1", kHead + "Windows64\r\n" + kTail, S_OK, {}, "Requirements.Windows64", 1},
      {"an empty decimal reads 0", kHead + "SystemRAMMB =\r\n" + kTail, S_OK, {}, "Requirements.SystemRAMMB", 0},
      {"DirectX 9.0 has a blank letter", kHead + "DirectX = 9.0\r\n" + kTail, S_OK, {}, "Requirements.DXVersionLetter",
       32},
      {"DirectX without a major number", kHead + "DirectX = c\r\n" + kTail, S_OK, {}, "Requirements.DXVersionMajor",
       2147483647},
      {"win98se has the letter a", kHead + "Win9XMinimumVersion = win98se\r\n" + kTail, S_OK, {},
       "Requirements.Win9XVersionCSD", 97},
      {"an unknown NT name gives 0.0", kHead + "WinNTMinimumVersion = vista\r\n" + kTail, S_OK,
       {"config.txt(2): Unknown OS\tWinNTMinimumVersion = vista"}, "Requirements.WinNTVersionMajor", 0},
      {"an assignment without '=' is dropped", kHead + "cpuspeedmhz 800\r\nSystemRAMMB = 64\r\n" + kTail, S_OK,
       {"config.txt(2): Expecting \"name = xxx\"\tcpuspeedmhz 800"}, "Requirements.CpuSpeedMHz", 0},
      {"a name over 253 characters fails the block", kHead + longName + " = 1\r\n" + kTail, E_FAIL,
       {"config.txt(2): Property name too long\t" + std::string(64, 'n')}, nullptr, 0},
      {"a lone EndIf", kHead + "EndIf\r\n" + kTail, E_FAIL, {"config.txt(2): Unexpected EndIf\tEndIf"}, nullptr, 0},
      {"a sixteenth open If", kHead + sixteenIfs + kTail, E_FAIL,
       {"config.txt(17): If's nested too deep\tIf cpuspeedmhz >= 0x0"}, nullptr, 0},
      {"Break inside a false If ends and fails the block",
       kHead + "If cpuspeedmhz > 0xFFFF\r\nBreak\r\nEndIf\r\ncpuspeedmhz = 5\r\n" + kTail, E_FAIL,
       {"config.txt(3): Mismatched \"If/EndIf\"\tBreak"}, "Requirements.CpuSpeedMHz", 0},
      {"the end of the text inside a block", "Requirements\r\ncpuspeedmhz = 9\r\n", E_FAIL,
       {"config.txt(4): Unexpected keyword\t"}, "Requirements.CpuSpeedMHz", 9},
      {"a block line starting with DisplayVendor", kHead + "DisplayVendor = 0x10\r\n" + kTail, E_FAIL,
       {"config.txt(2): Unexpected keyword\tDisplayVendor = 0x10"}, nullptr, 0},
      {"a ninth hexadecimal digit", kHead + "If cpuspeedmhz > 0x123456789\r\nEndIf\r\n" + kTail, E_FAIL,
       {"config.txt(2): Number too large\tIf cpuspeedmhz > 0x123456789",
        "config.txt(2): Expecting \"Number\"\tIf cpuspeedmhz > 0x123456789"},
       nullptr, 0},
      {"an unknown left side", kHead + "If speed > 0x1\r\nEndIf\r\nSystemRAMMB = 1\r\n" + kTail, S_OK,
       {"config.txt(2): Unknown value\tIf speed > 0x1"}, "Requirements.SystemRAMMB", 1},
      {"an unknown operator", kHead + "If cpuspeedmhz =< 0x1\r\nEndIf\r\n" + kTail, E_FAIL,
       {"config.txt(2): Unknown operator\tIf cpuspeedmhz =< 0x1"}, nullptr, 0},
      {"guid allows only == and !=",
       kHead + "If guid > {00000000-0000-0000-0000-000000000000}\r\nEndIf\r\n" + kTail, E_FAIL,
       {"config.txt(2): Only \"==\" or \"!=\" allowed for GUID\tIf guid > {00000000-0000-0000-0000-000000000000}"},
       nullptr, 0},
      {"a bad GUID", kHead + "If guid == {0000}\r\nEndIf\r\n" + kTail, E_FAIL,
       {"config.txt(2): Invalid GUID\tIf guid == {0000}"}, nullptr, 0},
      {"caps2 is its own name, not caps", kHead + "If caps2 == 0x0\r\nEndIf\r\n" + kTail, S_OK, {}, nullptr, 0},
      {"an unterminated PropertySet name", Crlf({"Requirements", "End", "Recommendations", "End"}) +
                                               "PropertySet = \"open\r\nEnd\r\n",
       E_FAIL, {"config.txt(5): String too long\tPropertySet = \"open"}, nullptr, 0},
      {"a PropertySet header without '='", Crlf({"Requirements", "End", "Recommendations", "End", "PropertySet x"}),
       E_FAIL, {"config.txt(5): Expecting \"=\"\tPropertySet x"}, nullptr, 0},
      {">= 800 skips \"80\" and compares with 0", Probe("cpuspeedmhz >= 800"), S_OK, {}, "Probe.hit", 1},
      {">= 0x320 compares with 800", Probe("cpuspeedmhz >= 0x320"), S_OK, {}, "Probe.hit", 0},
      {"os tags compare as numbers", Probe("os >= win2000"), S_OK, {}, "Probe.hit", 1},
      {"an unknown OS tag", Probe("os == winNT4"), S_OK, {"config.txt(6): Unknown OS\tIf os == winNT4"}, "Probe.hit",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each row with an empty set. Otherwise the error log would grow from row to row and a
    // fact stored by an earlier script could satisfy a later one.
    TearDown();
    SetUp();
    // Gives conditions a known left side. In ">= 800" the first two characters are skipped like a
    // 0x prefix, leaving 0, and 500 >= 0 holds. Written as 0x320 the number is 800, and 500 >= 800
    // does not hold.
    view_->SetInt("System.CPUSpeedMHz", 500);
    // The left side of the "os" conditions; names such as win2000 are turned into tags of the same
    // kind before comparing.
    view_->SetInt("OS.Tag", 9);
    EXPECT_EQ(Run(c.text), c.result);
    EXPECT_EQ(Errors(), c.errors);
    // SyntaxError is a flag and not a count: the nine-digit number logs two errors and still gives
    // 1.
    EXPECT_EQ(view_->Int("SyntaxError"), c.errors.empty() ? 0 : 1);
    if (c.path) {
      EXPECT_EQ(view_->Int(c.path), c.value);
    }
  }
}

// No type is declared in the script, so the spelling decides: 1.5 becomes a real, 42 an integer,
// and quoted text a string with its case kept. A bare word is stored in lower case, which turns
// Plain into plain. The dotted name creates nested sets.
TEST_F(Script, PropertySetValuesAreTypedByTheirForm) {
  const std::string text = Crlf({"Requirements", "End", "Recommendations", "End", "PropertySet = \"Extra.Inner\"",
                                 "ratio = 1.5", "count = 42", "label = \"Hello World\"", "word = Plain", "empty =",
                                 "End", "StartingApplytoAll", "End", "FinishingApplytoAll", "End"});
  EXPECT_EQ(Run(text), S_OK);
  double ratio = 0;
  // In these format strings %d reads a double; integers use %i.
  EXPECT_EQ(pgetf(set_, "Extra.Inner.ratio%d", &ratio), 0);
  EXPECT_DOUBLE_EQ(ratio, 1.5);
  EXPECT_EQ(view_->Int("Extra.Inner.count"), 42);
  EXPECT_EQ(view_->Text("Extra.Inner.label"), u"Hello World");
  EXPECT_EQ(view_->Text("Extra.Inner.word"), u"plain");
  // An empty value leaves no entry at all, which differs from storing an empty string.
  EXPECT_EQ(EntryCount(set_, "Extra.Inner.empty"), 0u);
}

TEST_F(Script, VendorLinesAndDeviceMatches) {
  const std::string head = Crlf({"Requirements", "End", "Recommendations", "End", "StartingApplytoAll", "End"});
  const std::string tail = Crlf({"FinishingApplytoAll", "End"});
  // The unsupported flag starts at 0 in AddDisplay, so 1 shows that the device's block ran.
  struct VendorCase {
    const char* what;
    std::string section;
    std::vector<std::string> errors;
    int32_t unsupported;
  };
  // The space decides the first two rows: "=unknown" is the wildcard, but after "= " a number is
  // expected and the section is skipped with an error. In the third row the display belongs to
  // 0x1234, whose section lists just 0x0009; the search must stop at the 0x4321 header, or that
  // vendor's "unknown" line would wrongly match.
  const VendorCase cases[] = {
      {"\"=unknown\" matches every vendor", Crlf({"DisplayVendor =unknown", "0x0002 = \"B\"", "UnsupportedDevice = 1", "End"}),
       {}, 1},
      {"\"= unknown\" is read as a number", Crlf({"DisplayVendor = unknown", "0x0002 = \"B\"", "UnsupportedDevice = 1", "End"}),
       {"config.txt(7): Expecting \"Number\"\tDisplayVendor = unknown"}, 0},
      {"a device search ends at another vendor's header",
       Crlf({"DisplayVendor = 0x1234", "0x0009 = \"X\"", "End", "DisplayVendor = 0x4321", "unknown = \"Y\"",
             "UnsupportedDevice = 1", "End"}),
       {}, 0},
      {"a device line without '='", Crlf({"DisplayVendor = 0x1234", "0x0002 \"B\"", "UnsupportedDevice = 1", "End"}),
       {"config.txt(8): Expecting \"xxxx = Device Name\"\t0x0002 \"B\""}, 0},
  };
  for (const VendorCase& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    AddDisplay(0x1234, 0x0002, 64);
    // The return value is left unchecked; the rows are judged by their errors and by the device
    // flag.
    Run(head + c.section + tail);
    EXPECT_EQ(Errors(), c.errors);
    EXPECT_EQ(DeviceInt(0, "UnsupportedDevice"), c.unsupported);
  }
}

TEST_F(Script, ErrorLinesQuoteAtMost64BytesOnCharacterBoundaries) {
  // 63 ASCII bytes, then a two-byte character that does not fit.
  const std::string line = "If " + std::string(60, 'x') + "\xC3\xA9 > 0x1";
  EXPECT_EQ(Run(kHead + line + "\r\nEndIf\r\n" + kTail), E_FAIL);
  ASSERT_EQ(Errors().size(), 1u);
  // The quote stops at 63 bytes, since taking the next character would make 65 and taking half of
  // it would leave broken UTF-8.
  EXPECT_EQ(Errors()[0], "config.txt(2): Unknown value\t" + line.substr(0, 63));
  // Invalid bytes become U+FFFD.
  TearDown();
  // The log must be empty again, or the count below would include the first script's error.
  SetUp();
  EXPECT_EQ(Run(kHead + "If \xFF > 0x1\r\nEndIf\r\n" + kTail), E_FAIL);
  ASSERT_EQ(Errors().size(), 1u);
  // One invalid input byte comes back as the three bytes EF BF BD, because the log keeps UTF-16
  // text and Errors converts it to UTF-8.
  EXPECT_EQ(Errors()[0], "config.txt(2): Unknown value\tIf \xEF\xBF\xBD > 0x1");
}

// Both slash styles count as separators, and a name without one is returned whole. This is the
// short name wanted in front of error lines in place of a full path.
TEST(ScriptName, IsThePartAfterTheLastSeparator) {
  EXPECT_EQ(ScriptNameOf(u"/opt/plovora/Bin/config.txt"), u"config.txt");
  EXPECT_EQ(ScriptNameOf(u"C:\\Program Files\\Bin\\my.txt"), u"my.txt");
  EXPECT_EQ(ScriptNameOf(u"config.txt"), u"config.txt");
}

}  // namespace
}  // namespace sysconfig
