// The two text reports of a result set: the diagnostics text (CR LF lines)
// and the requirements report (LF lines). Each line is formatted into a
// buffer of 1024 characters, so a longer line is cut there.
#include <cstdarg>

#include "platform/win32/Printf.h"
#include "studio/shell/sysconfig/MachineProbes.h"
#include "studio/shell/sysconfig/SystemInfoDiagnostics.h"

namespace sysconfig {

namespace {

constexpr size_t kLineBuffer = 1024;

// Formats into a stack buffer and appends up to its terminator. Outside texts arrive as %s
// arguments, never as the format, so a percent sign in a drive model or script message prints as
// it stands.
void Line(std::u16string& out, const char16_t* format, ...) {
  WCHAR buffer[kLineBuffer];
  va_list args;
  va_start(args, format);
  VFormatW(buffer, kLineBuffer, format, args);
  va_end(args);
  out += buffer;
}

// The format needs exactly one %s. The value goes through as a plain pointer because that is what
// %s reads from Line's variable arguments; a null character inside it ends the printed text early.
void TextLine(std::u16string& out, const char16_t* format, const std::u16string& value) {
  Line(out, format, value.c_str());
}

// The title brings its own line feeds: "\nSummary\n" gives an empty line and the title, then comes
// a rule of 77 equal signs. It is appended directly, so the line buffer does not limit it.
void Header(std::u16string& out, const char16_t* title) {
  out += title;
  out += std::u16string(77, u'=');
  out += u'\n';
}

// Calls fn(set) for entry i of a device list; null when it cannot be read.
template <typename Fn>
void ForEachDevice(const SystemInfoDiagnostics& view, const char* list, Fn fn) {
  const uint32_t count = view.Count(list);
  for (uint32_t i = 0; i < count; ++i) {
    // The reference from ListEntry is released as soon as fn returns, so fn must not keep the
    // pointer. fn runs for a null entry too, so an unreadable device still takes its place in the
    // report.
    IQBPropertySet* device = view.ListEntry(list, i);
    fn(device);
    if (device) device->Release();
  }
}

template <typename Fn>
void ForEachDrive(const SystemInfoDiagnostics& view, Fn fn) {
  const uint32_t count = view.Count("System.Drives");
  for (uint32_t i = 0; i < count; ++i) {
    IQBPropertySet* drive = view.ListEntry("System.Drives", i);
    // Unlike ForEachDevice, this passes over an unreadable entry, so fn can rely on a non-null
    // drive and the report may show fewer drives than the list counts.
    if (!drive) continue;
    fn(drive);
    drive->Release();
  }
}

}  // namespace

// Appends to text without clearing it, so a caller that wants this report alone passes an empty
// string. Nothing is probed here: the facts are printed as the view holds them, and the result is
// 0 on every path.
HRESULT SystemInfoDiagnostics::GetDiagnosticsText(std::u16string& text) const {
  text += u"\r\n";
  text += u"SysConfig Diagnostics\r\n";
  text += u"\r\n";
  // Each pair joins a line format to the fact that fills its one %s, and the order here is the
  // order in the report. The padding before the colon keeps the values in one column, so a new
  // label needs the same width.
  const std::pair<const char16_t*, const char*> facts[] = {
      {u"Operating System             : %s\r\n", "OS.Name"},
      {u"DirectX Version              : %s\r\n", "DX.VersionStr"},
      {u"Internet Explorer Version    : %s\r\n", "SW.IEVersionMinorStr"},
      {u"Windows Media Player Version : %s\r\n", "SW.WMPVersionMinorStr"},
      {u"Windows Media Format Version : %s\r\n", "SW.WMFVersionMinorStr"},
      {u"CPU                          : %s\r\n", "System.CPUStr"},
      {u"Measured CPU Speed           : %s\r\n", "System.CPUSpeedStr"},
      {u"System Memory                : %s\r\n", "System.RAMStr"},
      {u"System Manufacturer          : %s\r\n", "System.Manufacturer"},
      {u"System Model                 : %s\r\n", "System.Model"},
      {u"Used Page File               : %s\r\n", "System.UsedPageFileStr"},
      {u"Available Page File          : %s\r\n", "System.AvailPageFileStr"}};
  for (const auto& [format, fact] : facts) TextLine(text, format, Text(fact));
  text += u"\r\n";
  text += u"Disk Info\r\n";
  // Each drive ends with an empty line and one more follows the list, so Display Info stands after
  // two empty lines when drives were printed and after one when there are none.
  ForEachDrive(*this, [&](IQBPropertySet* drive) {
    TextLine(text, u"\tDrive       : %s\r\n", sysconfig::SetText(drive, "DriveLetter"));
    TextLine(text, u"\tModel       : %s\r\n", sysconfig::SetText(drive, "Model"));
    TextLine(text, u"\tFile System : %s\r\n", sysconfig::SetText(drive, "FileSystem"));
    TextLine(text, u"\tFree Space  : %s\r\n", sysconfig::SetText(drive, "FreeSpaceStr"));
    TextLine(text, u"\tTotal Size  : %s\r\n", sysconfig::SetText(drive, "MaxSpaceStr"));
    text += u"\r\n";
  });
  text += u"\r\n";
  text += u"Display Info\r\n";
  ForEachDevice(*this, "DX.DisplayDevices", [&](IQBPropertySet* d) {
    TextLine(text, u"\tDisplay Adapter                : %s\r\n", sysconfig::SetText(d, "Description"));
    TextLine(text, u"\tDisplay Mode                   : %s\r\n", sysconfig::SetText(d, "Mode"));
    TextLine(text, u"\tDisplay Adapter Memory         : %s\r\n", sysconfig::SetText(d, "RAMMBStr"));
    TextLine(text, u"\tDisplay Driver Name            : %s\r\n", sysconfig::SetText(d, "DriverName"));
    TextLine(text, u"\tDisplay Driver Version         : %s\r\n", sysconfig::SetText(d, "DriverVersion"));
    TextLine(text, u"\tDisplay Driver Date            : %s\r\n", sysconfig::SetText(d, "DriverDate"));
    TextLine(text, u"\tDisplay Pixel Shader Version   : %s\r\n", sysconfig::SetText(d, "PixelShaderVersionStr"));
    // The sysconfig:: prefix is needed: inside this class a plain SetInt would find the member
    // that writes a fact of the view, not the free function that reads one from a property set.
    TextLine(text, u"\tDisplay 32 Bit Color Available : %s\r\n",
             sysconfig::SetInt(d, "Is32BitColorAvailable") ? u"Yes" : u"No");
    text += u"\r\n";
  });
  text += u"\r\n";
  text += u"Audio Input Info\r\n";
  ForEachDevice(*this, "DX.SoundCaptureDevices", [&](IQBPropertySet* d) {
    TextLine(text, u"\tAudio Input Adapter          : %s\r\n", sysconfig::SetText(d, "Description"));
    TextLine(text, u"\tAudio Input  Driver Name     : %s\r\n", sysconfig::SetText(d, "DriverName"));
    TextLine(text, u"\tAudio Input  Driver Version  : %s\r\n", sysconfig::SetText(d, "DriverVersion"));
    TextLine(text, u"\tAudio Input  Driver Date     : %s\r\n", sysconfig::SetText(d, "DriverDate"));
    text += u"\r\n";
  });
  text += u"\r\n";
  text += u"Audio Output Info\r\n";
  ForEachDevice(*this, "DX.SoundDevices", [&](IQBPropertySet* d) {
    TextLine(text, u"\tAudio Output Adapter          : %s\r\n", sysconfig::SetText(d, "Description"));
    TextLine(text, u"\tAudio Output  Driver Name     : %s\r\n", sysconfig::SetText(d, "DriverName"));
    TextLine(text, u"\tAudio Output  Driver Version  : %s\r\n", sysconfig::SetText(d, "DriverVersion"));
    TextLine(text, u"\tAudio Output  Driver Date     : %s\r\n", sysconfig::SetText(d, "DriverDate"));
    text += u"\r\n";
  });
  return 0;
}

// Appends like GetDiagnosticsText, but with bare line feeds. The wanted values come from the
// Requirements facts that RequirementsScript stores, so the script has to run first; the
// Recommendations facts are not listed.
HRESULT SystemInfoDiagnostics::GetReport(std::u16string& text) const {
  text += u"\n";
  // RequirementsScript::Error sets this flag along with each log entry. Its entries are at most
  // 260 characters, so they fit the line buffer uncut.
  if (Int("SyntaxError")) {
    Header(text, u"\nScript Errors\n");
    const uint32_t errors = Count("SyntaxErrorLog");
    for (uint32_t i = 0; i < errors; ++i) TextLine(text, u"%s\n", Entry("SyntaxErrorLog", i));
  }
  Header(text, u"\nRequirements from Script\n");
  // The first argument is the Windows platform id, 2 for NT and 1 for 9x. The 9x line also passes
  // a letter: "win98se" was stored as 4, 10 and 97, which differs from "win98" in that letter
  // alone.
  TextLine(text, u"OS (Mininum NT)       : %s\n",
           GetOsDisplayName(2, Int("Requirements.WinNTVersionMajor"), Int("Requirements.WinNTVersionMinor"), 0));
  TextLine(text, u"OS (Mininum 9X)       : %s\n",
           GetOsDisplayName(1, Int("Requirements.Win9XVersionMajor"), Int("Requirements.Win9XVersionMinor"),
                            Int("Requirements.Win9XVersionCSD")));
  // A script value "9.0c" was stored with the letter 99 and prints as 9.0c; "8.1" was stored with
  // 32, a space. Zero needs the format without %c, since a null character would end the buffer
  // early and lose the line feed.
  const int32_t letter = Int("Requirements.DXVersionLetter");
  if (letter)
    Line(text, u"DirectX Version       : %d.%d%c\n", Int("Requirements.DXVersionMajor"),
         Int("Requirements.DXVersionMinor"), letter);
  else
    Line(text, u"DirectX Version       : %d.%d\n", Int("Requirements.DXVersionMajor"),
         Int("Requirements.DXVersionMinor"));
  // These numbers come from DecimalValue, so a script value that is not a number shows as -1 and
  // an assignment without a value as 0.
  Line(text, u"Free Disk Space       : %d MB\n", Int("Requirements.FreeDiskSpaceMB"));
  Line(text, u"CPU Speed             : %d MHz\n", Int("Requirements.CpuSpeedMHz"));
  Line(text, u"System RAM            : %d MB\n", Int("Requirements.SystemRAMMB"));
  Line(text, u"Display RAM           : %d MB\n", Int("Requirements.DisplayRAMMB"));
  Line(text, u"Horizontal Resolution : %d\n", Int("Requirements.HorizontalResolution"));
  Line(text, u"Vertical Resolution   : %d\n", Int("Requirements.VerticalResolution"));
  Header(text, u"\nSummary\n");
  // Both words become plain pointers, which can pass through Line's variable arguments to %s.
  const auto yes = [this](const char* name) { return Int(name) ? u"YES" : u"NO"; };
  Line(text, u"Capable      : %s\n", yes("Capable"));
  Line(text, u"Safe Mode    : %s\n", yes("SafeMode"));
  Line(text, u"Quarantined  : %s\n", yes("Quarantined"));
  Line(text, u"HW Supported : %s\n", yes("HWSupported"));
  const uint32_t summaries = Count("RequirementsSummaryLog");
  if (summaries) {
    Header(text, u"\nRequirements Deficiencies\n");
    for (uint32_t i = 0; i < summaries; ++i) {
      TextLine(text, u"%s\n", Entry("RequirementsSummaryLog", i));
      // The two logs are read with one index, so whoever fills them must keep them in step: a
      // deficiency without details needs an empty entry, which prints no line here.
      const std::u16string details = Entry("RequirementsDetailsLog", i);
      if (!details.empty()) TextLine(text, u"%s\n", details);
      text += u"\n";
    }
  }
  Header(text, u"\nSystem Info\n");
  TextLine(text, u"CPU                 : %s\n", Text("System.CPUStr"));
  TextLine(text, u"Measured CPU Speed  : %s\n", Text("System.CPUSpeedStr"));
  TextLine(text, u"System Memory\t    : %s\n", Text("System.RAMStr"));
  TextLine(text, u"System Manufacturer : %s\n", Text("System.Manufacturer"));
  TextLine(text, u"System Model        : %s\n", Text("System.Model"));
  TextLine(text, u"Used Page File      : %s\n", Text("System.UsedPageFileStr"));
  TextLine(text, u"Available Page File : %s\n", Text("System.AvailPageFileStr"));
  Header(text, u"\nDisk Info\n");
  ForEachDrive(*this, [&](IQBPropertySet* drive) {
    TextLine(text, u"Drive       : %s\n", sysconfig::SetText(drive, "DriveLetter"));
    TextLine(text, u"Model       : %s\n", sysconfig::SetText(drive, "Model"));
    TextLine(text, u"File System : %s\n", sysconfig::SetText(drive, "FileSystem"));
    TextLine(text, u"Free Space  : %s\n", sysconfig::SetText(drive, "FreeSpaceStr"));
    TextLine(text, u"Total Size  : %s\n", sysconfig::SetText(drive, "MaxSpaceStr"));
    text += u"\n";
  });
  return 0;
}

}  // namespace sysconfig
