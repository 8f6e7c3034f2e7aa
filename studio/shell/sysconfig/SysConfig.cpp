/*
 * Builds a property set describing the machine and decides whether it meets a program's
 * requirements. Gather fills the set in a fixed order: starting flags and default requirements,
 * then the probed facts, then the script's statements, and last the three checks, which compare
 * the facts with the requirements. Probes, script and checks share one set through view_, and
 * messages_ supplies the wording to both script and checks. ReportText and PrintReport turn the
 * gathered set into text. A static class factory, registered once, creates the objects.
 */
#include "studio/shell/sysconfig/SysConfig.h"

#include <atomic>
#include <cstdio>

#include "platform/win32/WideChar.h"
#include "studio/core/ClassRegistry.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/shell/sysconfig/MachineProbes.h"
#include "studio/shell/sysconfig/MessageText.h"
#include "studio/shell/sysconfig/RequirementsScript.h"
#include "studio/shell/sysconfig/SystemInfoDiagnostics.h"

namespace sysconfig {

// The position of a text is its message number, which callers pass as a plain index, so entries
// must keep their places. Slots without an assignment, such as 0, hold an empty string.
std::vector<std::u16string> BuildDefaultMessageTable() {
  std::vector<std::u16string> t(42);
  t[1] = u"Unsupported operating system version";
  t[2] = u"This operating system is not supported.\nPlease install this software on %s or above.";
  t[3] = u"Unsupported DirectX version";
  // The first %s receives the installed version and the second the required one, so a replacement
  // table must keep that order.
  t[4] = u"The DirectX version %s installed on this computer is not supported.\nPlease install DirectX version %s or "
         u"higher.";
  t[5] = u"Measured processor (CPU) performance too low";
  t[6] = u"The main system processor was measured operating at %s.\nThis is below the requirements for this "
         u"program.\nIf this is a laptop system, please make sure it is not running on battery power and that any "
         u"power saving settings are disabled.";
  t[7] = u"Insufficient system memory (RAM)";
  t[8] = u"This system appears to have an not enough system memory (RAM).\n%s RAM was detected.  %s RAM is required.";
  t[9] = u"Operating system not recommended";
  t[10] = u"This operating system is not recommened for this application.\nPlease install this software on %s or "
          u"above.";
  t[11] = u"Unsupported DirectX version";
  t[12] = u"The DirectX version %s installed on this computer is not recommended.\nPlease install DirectX version %s "
          u"or higher.";
  t[13] = u"Speed of processor (CPU) lower than recommended";
  t[14] = u"The speed of the processor (CPU) was measured operating at %s.\nThis is below the recommended speed for "
          u"this application.\nIf this is a laptop system, please make sure it is not running on battery power, and "
          u"that any power saving settings are disabled.";
  t[15] = u"Amount of system memory (RAM) lower than recommended ";
  t[16] = u"The amount of system memory (RAM) is less than the recommended amount.\n%s RAM was detected.  %s RAM is "
          u"required.";
  // 31, 35, 36 and 38 are raised by no statement and stay empty.
  t[19] = u"Expecting \"Number\"";
  t[20] = u"Expecting \"";
  t[21] = u"Expecting \"=\"";
  t[22] = u"Expecting \"name = xxx\"";
  t[23] = u"Expecting \"xxxx = Device Name\"";
  t[24] = u"Unexpected keyword";
  t[25] = u"Unexpected EndIf";
  t[26] = u"Number too large";
  t[27] = u"String too long";
  t[28] = u"Property name too long";
  t[29] = u"Unknown value";
  t[30] = u"Unknown operator";
  t[32] = u"Unknown OS";
  t[33] = u"Invalid driver number";
  t[34] = u"Invalid GUID";
  t[37] = u"Only \"==\" or \"!=\" allowed for GUID";
  t[39] = u"If's nested too deep";
  t[40] = u"Mismatched \"If/EndIf\"";
  t[41] = u"*** UNKNOWN ID ***";
  return t;
}

CSysConfig::CSysConfig() = default;

CSysConfig::~CSysConfig() { delete view_; }

HRESULT CSysConfig::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid != IID_IUnknown && iid != IID_IQBSysConfig) return E_NOINTERFACE;
  AddRef();
  *object = static_cast<IQBSysConfig*>(this);
  return S_OK;
}

ULONG CSysConfig::AddRef() { return ++refs_; }

// The count is copied first because refs_ no longer exists once the object has deleted itself.
ULONG CSysConfig::Release() {
  const ULONG left = --refs_;
  if (!left) delete this;
  return left;
}

// A caller's table may be shorter than the default one. An index past its end yields the static
// empty string, which outlives the call, so the returned reference stays valid.
const std::u16string& CSysConfig::Message(size_t index) const {
  static const std::u16string empty;
  return index < messages_.size() ? messages_[index] : empty;
}

// Failures before the set exists leave *result untouched. After that the call returns S_OK even if
// the machine fails a check; the verdict is in "Capable".
HRESULT CSysConfig::Gather(const WCHAR* scriptPath, IQBPropertySet** result,
                           const std::vector<std::u16string>* messages) {
  if (!scriptPath || !result) return E_INVALIDARG;
  IQBPropertySet* set = nullptr;
  HRESULT hr = QBCreateInstance(CLSID_CQBPropertySet, IID_IQBPropertySet, reinterpret_cast<void**>(&set));
  if (FAILED(hr)) return hr;
  if (!set) return E_FAIL;
  // Declared outside the probe block because the script's capability conditions use it too.
  D3DAdapterProbe d3d;
  *result = set;
  result_ = set;
  // A second Gather on the same object replaces the view of the previous one.
  delete view_;
  view_ = new SystemInfoDiagnostics(set);
  // Capability is assumed here and the checks below only ever clear it, so one failed check cannot
  // be undone by a later one that passes.
  view_->SetInt("Capable", 1);
  view_->SetInt("HWSupported", 1);
  view_->SetInt("SWSupported", 1);
  view_->SetInt("Quarantined", 0);
  view_->SetInt("SafeMode", 0);
  if (view_->HasRequirementRecords()) {
    // No real major version reaches this maximum, so platform 1 fails unless the script lowers the
    // requirement. The NT default is 5.0, so 5.1 passes and 4.0 fails.
    view_->SetInt("Requirements.Win9XVersionMajor", 2147483647);
    view_->SetInt("Requirements.Win9XVersionMinor", 2147483647);
    view_->SetInt("Requirements.WinNTVersionMajor", 5);
    view_->SetInt("Requirements.WinNTVersionMinor", 0);
  }
  // The caller's table is copied, so it need not outlive this call.
  messages_ = messages ? *messages : BuildDefaultMessageTable();
  {
    MachineProbes probes(*view_, d3d);
    // When DxDiag cannot be opened only these four reads are skipped; software versions and drives
    // are still gathered.
    if (SUCCEEDED(probes.OpenDxDiag())) {
      probes.ReadDxDiagSystemInfo();
      probes.ReadDisplayDevices();
      probes.ReadSoundDevices();
      probes.ReadSoundCaptureDevices();
    }
    probes.ReadSoftwareVersions();
    probes.ReadDrives();
  }
  {
    // Runs after the defaults are set, so its statements can override them, and after the probes,
    // so the machine's facts are already in the set.
    RequirementsScript script(view_, &messages_, &d3d);
    script.Run(scriptPath);
  }
  CheckOsRequirement();
  CheckCpuAndMemoryRequirement();
  CheckDirectXRequirement();
  return S_OK;
}

void CSysConfig::CheckOsRequirement() {
  SystemInfoDiagnostics& v = *view_;
  const int32_t platform = v.Int("OS.PlatformID");
  const bool nine = platform == 1;
  const int32_t needMajor = v.Int(nine ? "Requirements.Win9XVersionMajor" : "Requirements.WinNTVersionMajor");
  const int32_t needMinor = v.Int(nine ? "Requirements.Win9XVersionMinor" : "Requirements.WinNTVersionMinor");
  const int32_t needLetter = nine ? v.Int("Requirements.Win9XVersionCSD") : 0;
  const int32_t major = v.Int("OS.VersionMajor");
  const int32_t minor = v.Int("OS.VersionMinor");
  bool pass;
  // Versions compare part by part, and a lower part counts only when the higher ones are equal:
  // 5.1 against 5.0 is settled by the minor number.
  if (major != needMajor) pass = major > needMajor;
  else if (minor != needMinor) pass = minor > needMinor;
  else if (!nine) pass = true;
  else {
    int32_t letter = v.Int("OS.Win9XVersionCSD");
    // A missing letter counts as a space (32), which sorts below 'A' (65): it meets a required
    // letter of 0 but not one of 'A'.
    if (letter == 0) letter = ' ';
    pass = letter >= needLetter;
  }
  if (pass) return;
  v.SetInt("Capable", 0);
  // Counted once before either write, so the summary and its details share an index even when
  // earlier summary lines have no details.
  const uint32_t n = v.Count("RequirementsSummaryLog");
  psetf(v.Set(), "RequirementsSummaryLog[*]%S", n, Message(1));
  psetf(v.Set(), "RequirementsDetailsLog[*]%S", n,
        FormatMessageText(Message(2), {GetOsDisplayName(platform, needMajor, needMinor, needLetter)}, 256));
}

void CSysConfig::CheckCpuAndMemoryRequirement() {
  SystemInfoDiagnostics& v = *view_;
  // Strictly less, so a machine exactly at the requirement passes. Speed and memory are tested
  // independently, and both can fail in one run.
  if (v.Int("System.CPUSpeedMHz") < v.Int("Requirements.CpuSpeedMHz")) {
    v.SetInt("Requirements.Results.CpuSpeedMHz", 1);
    v.SetInt("Capable", 0);
    v.Append("RequirementsSummaryLog", Message(17));
  }
  if (v.Int("System.RAMMB") < v.Int("Requirements.SystemRAMMB")) {
    v.SetInt("Requirements.Results.SystemRAMMB", 1);
    v.SetInt("Capable", 0);
    v.Append("RequirementsSummaryLog", Message(18));
  }
}

void CSysConfig::CheckDirectXRequirement() {
  SystemInfoDiagnostics& v = *view_;
  const int32_t major = v.Int("DX.VersionMajor");
  const int32_t minor = v.Int("DX.VersionMinor");
  const std::u16string letterText = v.Text("DX.VersionLetter");
  // Only the first character takes part in the comparison. With 9.0 on both sides, 'c' (99) meets
  // a required 'b' (98), while no letter (32) does not.
  const int32_t letter = letterText.empty() ? ' ' : letterText[0];
  const int32_t needMajor = v.Int("Requirements.DXVersionMajor");
  const int32_t needMinor = v.Int("Requirements.DXVersionMinor");
  const int32_t needLetter = v.Int("Requirements.DXVersionLetter");
  bool pass;
  if (major != needMajor) pass = major > needMajor;
  else if (minor != needMinor) pass = minor > needMinor;
  else pass = letter >= needLetter;
  if (pass) return;
  v.SetInt("Capable", 0);
  std::u16string installed = Utf8ToUtf16(std::to_string(major) + "." + std::to_string(minor)) + letterText;
  // Shortens only the text shown in the message; the comparison is already done.
  if (installed.size() > 16) installed.resize(16);
  std::u16string required = Utf8ToUtf16(std::to_string(needMajor) + "." + std::to_string(needMinor));
  if (needLetter) required += static_cast<char16_t>(needLetter);
  const uint32_t n = v.Count("RequirementsSummaryLog");
  psetf(v.Set(), "RequirementsSummaryLog[*]%S", n, Message(3));
  psetf(v.Set(), "RequirementsDetailsLog[*]%S", n, FormatMessageText(Message(4), {installed, required}, 1024));
}

// Empty until Gather has created the view.
std::u16string CSysConfig::ReportText() const {
  std::u16string text;
  if (view_) view_->GetReport(text);
  return text;
}

HRESULT CSysConfig::PrintReport() {
  const std::string out = Utf16ToUtf8(ReportText());
  // Written by length rather than as a format string, so percent signs in the report come out
  // unchanged.
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return 0;
}

namespace {

class SysConfigFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override { return QBFactoryQueryInterface(this, iid, object); }
  // The factory is a static object, so the counts are constants and releasing it never destroys
  // it.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (iid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    // Tested before the object is created, so a refused interface leaves nothing to free.
    if (iid != IID_IQBSysConfig) return E_NOINTERFACE;
    *object = static_cast<IQBSysConfig*>(new CSysConfig());
    return S_OK;
  }
  HRESULT LockServer(BOOL lock) override { return QBFactoryLockServer(lock); }
};

SysConfigFactory gFactory;

}  // namespace

HRESULT RegisterSysConfigFactory() {
  // Makes repeated calls harmless: if this factory is already registered for the class, nothing is
  // added.
  if (GetClassRegistry().Find(CLSID_CQBSysConfig) == &gFactory) return S_OK;
  return QBRegisterClassFactory(CLSID_CQBSysConfig, &gFactory);
}

}  // namespace sysconfig
