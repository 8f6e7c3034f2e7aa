// The start-up checks of the application environment: DirectX version,
// display and minimum requirements, answered from this system's facts.
#include <bit>

#include "platform/resources/Resources.h"
#include "platform/sysinfo/SysInfo.h"
#include "platform/win32/WideChar.h"
#include "resources/ResourceIds.h"
#include "studio/app/AppEnvironment.h"
#include "studio/app/ProcessorInfo.h"
#include "studio/app/SystemCheck.h"
#include "studio/app/SystemInfo.h"

namespace {

Quelbrook::String LoadText(UINT id) {
  Quelbrook::String s;
  s.LoadString(GetResourcePackModule(), id);
  return s;
}

// The arguments pass through a C variable argument list unchecked: strings must be given as plain
// pointers, as with title.GetString(), and numbers in the type the resource text expects.
Quelbrook::String FormatText(UINT id, ...) {
  Quelbrook::String format = LoadText(id);
  Quelbrook::String s;
  va_list args;
  va_start(args, id);
  s.FormatV(format, args);
  va_end(args);
  return s;
}

}  // namespace

// Compares major, then minor, then letter, and the first difference decides: 10.0 passes a request
// for 9.0b, 8.1 fails it. When the version cannot be read the answer is false, the same as too
// old.
bool AppEnvironment::CheckDirectXVersion(uint32_t major, uint32_t minor, WCHAR letter) const {
  uint32_t haveMajor = 0, haveMinor = 0;
  WCHAR haveLetter = u' ';
  if (FAILED(GetDxDiagDirectXVersion(&haveMajor, &haveMinor, &haveLetter))) return false;
  if (haveMajor != major) return haveMajor > major;
  if (haveMinor != minor) return haveMinor > minor;
  // Case does not matter, and a space sorts below the letters, so 9.0 with a space for its letter
  // does not satisfy 9.0b.
  return ToWLower(haveLetter) >= ToWLower(letter);
}

// Returns flags for the caller to judge and leaves the matching texts, the video memory size and
// requirementsNotMet in the environment.
int32_t AppEnvironment::CheckDisplay() {
  int32_t flags = 0;
  const plv::sysinfo::DisplayFacts display = plv::sysinfo::GetDisplayFacts();
  const Quelbrook::String& title = identity.title;

  // Video memory: the reported local memory plus the screen; a total that is
  // not a power of two is moved up to the next one.
  const uint64_t screenBytes =
      static_cast<uint64_t>(display.height) * static_cast<uint64_t>(display.width) * display.bitsPerPixel / 8;
  uint64_t memory = display.localVideoMemory + screenBytes;
  if (std::popcount(display.localVideoMemory & ~uint64_t{1}) > 1) memory = std::bit_floor(memory * 2);
  videoMemoryMB = static_cast<uint32_t>(memory >> 20);

  // Little local memory counts as a shortage only when the adapter has no non-local memory to use
  // either.
  if (videoMemoryMB < 16 && display.nonLocalVideoMemory == 0) {
    requirementsNotMet = true;
    flags |= kDisplayVideoMemoryLow;
    // From 8 to 15 MB the text names the adapter; below 8 it uses a general text with the program
    // title instead. The line with the found and needed sizes follows in both cases.
    if (videoMemoryMB >= 8) {
      videoMemoryText += LoadText(IDS_CHECK_DISPLAY_ADAPTER);
      videoMemoryText += u'\t';
      videoMemoryText += display.adapterDescription.c_str();
      videoMemoryText += u"\r\n";
    } else {
      videoMemoryText += FormatText(IDS_CHECK_VIDEO_MEMORY_UNKNOWN, title.GetString());
    }
    videoMemoryText += FormatText(IDS_CHECK_VIDEO_MEMORY, static_cast<int>(videoMemoryMB), 16);
  }

  // Only ever cleared here. It must be settled before the format checks below, which use it to
  // choose their advice.
  if (!display.supports32BitColour) colour32 = false;

  // One problem is reported at a time, and size comes first: an 800 x 600 display with 256 colours
  // gets the size text only.
  if (display.width < 1024 || display.height < 768) {
    displayErrorText = FormatText(IDS_CHECK_DISPLAY_TOO_SMALL, title.GetString()) + LoadText(IDS_CHECK_DISPLAY_CHANGE);
    flags |= kDisplayCannotRun;
  } else if (display.format == plv::sysinfo::kFormatP8 || display.format == plv::sysinfo::kFormatR8G8B8) {
    displayErrorText = FormatText(IDS_CHECK_DISPLAY_COLOURS, title.GetString()) +
                       LoadText(colour32 ? IDS_CHECK_CHOOSE_32BIT : IDS_CHECK_CHOOSE_16BIT) +
                       LoadText(IDS_CHECK_DISPLAY_CHANGE);
    flags |= kDisplayCannotRun;
  } else if (display.format == plv::sysinfo::kFormatR5G6B5 || display.format == plv::sysinfo::kFormatX1R5G5B5) {
    if (colour32) {
      flags |= kDisplay16BitWith32Available;
    } else {
      displayErrorText = FormatText(IDS_CHECK_NO_32BIT, title.GetString());
      flags |= kDisplay16BitOnly;
    }
  }
  return flags;
}

// The result tells whether this call found a shortfall. Low video memory is not part of it;
// CheckDisplay records that in requirementsNotMet.
bool AppEnvironment::CheckMinimumRequirements() {
  // A DirectX that is too old ends the check at once, so processor and memory are not looked at
  // and requirementsText stays as it was.
  if (!CheckDirectXVersion(9, 0, u'b')) {
    requirementsNotMet = true;
    fatalRequirements = true;
    return true;
  }
  bool appended = false;
  if (cpu && systemInfo) {
    // Emptied before anything is added, so a repeated call does not double the lines.
    requirementsText.Empty();
    const int32_t speed = RoundProcessorSpeed(static_cast<int32_t>(cpu->clockRate));
    // A clock rate the system does not report (0) is not measured, not slow.
    if (cpu->clockRate > 0 && speed < 800) {
      requirementsText += FormatText(IDS_CHECK_PROCESSOR, static_cast<int>(speed), 800);
      requirementsNotMet = true;
      appended = true;
    }
    if (physicalMemoryMB < 128) {
      requirementsText += FormatText(IDS_CHECK_MEMORY, static_cast<int>(physicalMemoryMB), 128);
      requirementsNotMet = true;
      appended = true;
    }
  }
  return appended;
}

// Runs both checks before deciding anything, because the later decisions read the texts and flags
// they leave in env. The order of the tests is the order of priority: display failure, then
// DirectX, then advice that lets the program go on.
StartupCheckOutcome EvaluateStartupChecks(AppEnvironment& env) {
  StartupCheckOutcome out;
  out.displayFlags = env.CheckDisplay();
  out.requirementsNotMet = env.CheckMinimumRequirements();
  if (out.displayFlags < 0) {
    out.endProgram = true;
    out.fatalText = env.displayErrorText;
    return out;
  }
  // Advice only, which the user can switch off; the checks below still run.
  if ((out.displayFlags & kDisplay16BitWith32Available) && !env.GetUserFlag(kIgnore32BitFlag)) {
    out.show32BitAdvice = true;
  }
  if (env.fatalRequirements) {
    out.endProgram = true;
    out.fatalText = LoadText(IDS_STARTUP_DIRECTX_TOO_OLD) + u"\r\n" + LoadText(IDS_STARTUP_INSTALL_DIRECTX);
    return out;
  }
  // Reads env.requirementsNotMet rather than the returned value, so that low video memory counts
  // too. A display flag value of exactly kDisplay16BitWith32Available is left out, since it has
  // its own advice above.
  if ((env.requirementsNotMet || (out.displayFlags != 0 && out.displayFlags != kDisplay16BitWith32Available)) &&
      !env.GetUserFlag(kIgnoreMinReqsFlag)) {
    out.showRequirementsAdvice = true;
    out.adviceText = env.requirementsText + env.videoMemoryText + env.displayErrorText;
  }
  return out;
}
