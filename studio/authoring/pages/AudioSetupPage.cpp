/*
 * Runs the audio setup page: it shows and changes the Windows mixer volumes, the chosen input's
 * property set and the saved device settings, and meters input and output sound.
 * UpdateInputSelection leads the input side: it attaches the property set, and RefreshInput then
 * fills the controls, picks the recording mixer and restarts monitoring if the page is visible.
 * Mixer changes come back as window messages, and property changes are gathered in an atomic mask
 * and applied by a posted message. StartMonitoring and StopMonitoring own the two engine
 * listeners, whose samples feed the meters that the timer draws. Stopping also ends a running
 * test, so device changes stop monitoring first.
 */
#include "studio/authoring/pages/AudioSetupPage.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/ui/ProgramStart.h"
#include "platform/win32/WideChar.h"
#include "studio/control/Controller.h"
#include "studio/engine/EngineIds.h"
#include "studio/engine/MediaServerInterfaces.h"
#include "studio/engine/QBDShowDevMgr.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/shell/ControllerCalls.h"
#include "studio/shell/MainView.h"
#include "studio/shell/SettingsAccess.h"
#include "studio/shell/ShellText.h"

namespace authoring {
namespace {

// Dialog item ids, used both to address the controls and to dispatch WM_COMMAND, WM_VSCROLL and
// WM_DRAWITEM.
enum Control : int {
  kIdcMaster = 12424, kIdcMute = 12244, kIdcLine = 12453, kIdcLineVolume = 12516, kIdcLinePercent = 12517,
  kIdcGain = 12425, kIdcGainPercent = 12518, kIdcBoost = 12504, kIdcHear = 13048, kIdcRecord = 12235,
  kIdcSystem = 12278, kIdcTest1 = 12461, kIdcTest2 = 12466, kIdcAudioButton = 12448, kIdcVideoSetup = 12449,
  kIdcLineName = 12427, kIdcNote = 12452, kIdcDevice = 12451, kIdcInput = 13002, kIdcOutput = 12334,
  kIdcOutputMeter = 12297, kIdcOutputBar = 12150, kIdcOutputLights = 12464, kIdcInputMeter = 12458,
  kIdcInputBar = 12157, kIdcInputLights = 12463, kIdcDeviceSettings = 13005,
};
constexpr UINT_PTR kMeterTimer = 1;
constexpr UINT kMeterPeriodMs = 20;
// The gain slider has 16 positions per decibel over 30 dB, from +20 dB at position 0 down to -10
// dB near 480. Position 480 itself is silence.
constexpr int32_t kGainTop = 480;
// One mixer slider step is 256 units of the mixer's 16-bit volume. Position 0 is the loud end here
// too, because the sliders are vertical.
constexpr int32_t kMixerTop = 256;

// Pads the number to three places, so 5 gives two spaces and "5%". The doubled percent sign prints
// one literal sign.
std::u16string Percent(int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%3d%%", value);
  return Utf8ToUtf16(text);
}

// Byte 2 of the microphone object's "audioPreference" (test mode 1).
void SetMicPreference(CQBTavCtrl* ctrl, uint8_t value) {
  // Each level of this lookup holds its own reference and releases it on the way out, whether or
  // not the next step succeeds.
  IUnknown* object = nullptr;
  if (!ctrl || FAILED(ctrl->GetMicAudioObject(&object)) || !object) return;
  void* source = nullptr;
  if (SUCCEEDED(object->QueryInterface(IID_IQBAVS1_AudioSource, &source)) && source) {
    auto* audio = static_cast<IQBAVS1_AudioSource*>(source);
    IQBPropertySet* set = nullptr;
    if (SUCCEEDED(audio->GetPropertySet(&set)) && set) {
      static const QBAtom kPreference = AtomFromName("audioPreference");
      uint8_t preference[3] = {};
      uint32_t length = 3;
      int32_t type = 0;
      // Reads the value first so that bytes 0 and 1 are written back unchanged. A value that is
      // not exactly three bytes long is left alone.
      if (set->GetProp(&type, 0, kPreference, preference, &length) >= 0 && length == 3) {
        preference[2] = value;
        set->SetProp(QBATOM_DATA, 0, kPreference, preference, 3);
      }
      set->Release();
    }
    audio->Release();
  }
  object->Release();
}

// Looks for an executable in each PATH directory, as a shell would. With "/usr/bin:/bin" it tries
// "/usr/bin/program" and then "/bin/program".
bool OnPath(const char* program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string all = path;
  for (size_t at = 0; at <= all.size();) {
    // A missing colon gives npos, which the min turns into the end of the string, so the last
    // directory is tried too and the next start lies past the loop's limit.
    const size_t end = std::min(all.find(':', at), all.size());
    const std::string candidate = all.substr(at, end - at) + "/" + program;
    // An empty PATH entry has end equal to at and is skipped; without that test the candidate
    // would be taken from the root directory.
    if (end > at && ::access(candidate.c_str(), X_OK) == 0) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

CTabDlgSetupAud::CTabDlgSetupAud() : AudioSetupPageBase(12085) {}

// Repeats the cleanup of WM_DESTROY for a page whose window was never destroyed. Each step accepts
// having been done already, since handles and pointers are cleared once released.
CTabDlgSetupAud::~CTabDlgSetupAud() {
  StopMonitoring();
  CloseMixer(playback_);
  CloseMixer(recording_);
  AttachInput(nullptr);
  outputMeter_.Detach();
  inputMeter_.Detach();
}

// Turns a linear gain into a slider position in whole decibels. Gain 1 is 0 dB, level 160,
// position 320; gain 2 is cut to 6 dB, level 256, position 224; gain 10 reaches position 0. Zero,
// negative and NaN gains fail the comparison and go to 480, and gains below -10 dB are clamped
// there.
int32_t CTabDlgSetupAud::GainToPosition(float gain) {
  const int32_t level = !(gain > 0) ? 0 : (10 + static_cast<int32_t>(20 * std::log10(gain))) * 16;
  return std::clamp(kGainTop - level, 0, kGainTop);
}

// The inverse curve: 320 positions are a factor of ten. Position 320 gives 1.0, position 224 about
// 1.995 and position 0 gives 10. The bottom returns an exact zero, because the formula alone would
// still give about 0.32 there.
float CTabDlgSetupAud::PositionToGain(int32_t position) {
  if (kGainTop - position <= 0) return 0.0f;
  return static_cast<float>(std::pow(10.0, (kGainTop - position - 160) / 320.0));
}

DWORD CTabDlgSetupAud::PositionToMixer(int32_t position) {
  // Position 128 gives 32768 and position 256 gives 0. Position 0 would give 65536, one more than
  // the mixer's largest volume, so it becomes 65535.
  const int32_t v = (kMixerTop - std::clamp(position, 0, kMixerTop)) * 256;
  return static_cast<DWORD>(v == 65536 ? 65535 : v);
}

// The division drops the low byte: 65535 becomes 255 and so position 0, while a volume of 0 gives
// position 255.
int32_t CTabDlgSetupAud::MixerToPosition(DWORD value) { return 255 - static_cast<int32_t>(value / 256); }

// Returns true only when an input is attached and its block has exactly 112 bytes. Callers may
// therefore use input_ after a true result. The buffer is sized and zeroed first, so indexing it
// is valid even after a failure.
bool CTabDlgSetupAud::ReadServerSetting(std::vector<uint8_t>* setting) const {
  static const QBAtom kServer = AtomFromName("mediaServerSetting");
  setting->assign(112, 0);
  int32_t type = 0;
  uint32_t length = 112;
  return input_ && input_->GetProp(&type, 0, kServer, setting->data(), &length) >= 0 && length == 112;
}

// Asks the controller's live streaming settings first and falls back to the "Application" group
// when they are absent or lack the value. If neither can be read, the device counts as free.
bool CTabDlgSetupAud::LiveStreamerOwnsDevice() const {
  CQBTavCtrl* ctrl = shell::GetControllerCalls().Controller();
  IQBPropertySet* live = ctrl ? ctrl->LiveStreamingSettings() : nullptr;
  int32_t status = 0;
  if (!live || FAILED(pgetf(live, "LiveStatus%i", &status))) {
    shell::SettingsGroup application("Application");
    if (!application || FAILED(pgetf(application.get(), "LiveStatus%i", &status))) return false;
  }
  return status == 2;
}

void CTabDlgSetupAud::OnInit() {
  HWND page = Window();
  // The strings are added in the order of the input ids 0 to 2, because the selected index is
  // stored as the id itself.
  SendDlgItemMessageW(page, kIdcInput, CB_RESETCONTENT, 0, 0);
  for (UINT id : {12681u, 12682u, 12683u})
    SendDlgItemMessageW(page, kIdcInput, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(shell::LoadShellText(id).c_str()));
  ShowWindow(GetDlgItem(page, kIdcTest1), SW_HIDE);
  SendDlgItemMessageW(page, kIdcOutput, CB_RESETCONTENT, 0, 0);
  for (UINT id : {12335u, 12336u})
    SendDlgItemMessageW(page, kIdcOutput, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(shell::LoadShellText(id).c_str()));
  int32_t output = 0;
  {
    shell::SettingsGroup devices("Devices");
    if (devices) pgetf(devices.get(), "AudioOutputId%i", &output);
  }
  // Only two outputs are listed, so a stored id outside 0 to 1 is pulled to the nearest one rather
  // than leaving the box without a selection.
  SendDlgItemMessageW(page, kIdcOutput, CB_SETCURSEL, static_cast<WPARAM>(std::clamp(output, 0, 1)), 0);
  // The ranges must be set before the mixers are opened below, since those calls set slider
  // positions and a trackbar limits a position to its current range.
  for (auto [id, top, ticks] : {std::tuple{kIdcMaster, kMixerTop, 64}, std::tuple{kIdcLineVolume, kMixerTop, 64},
                                std::tuple{kIdcGain, kGainTop, 120}}) {
    SendDlgItemMessageW(page, id, TBM_SETRANGE, FALSE, MAKELPARAM(0, top));
    SendDlgItemMessageW(page, id, TBM_SETTICFREQ, static_cast<WPARAM>(ticks), 0);
  }
  SendDlgItemMessageW(page, kIdcAudioButton, BM_SETSTATE, 1, 0);
  ShowWindow(GetDlgItem(page, kIdcBoost), SW_HIDE);
  OpenPlaybackMixer();
  UpdateInputSelection();
  outputBar_.Attach(GetDlgItem(page, kIdcOutputBar));
  outputLights_.Attach(GetDlgItem(page, kIdcOutputLights));
  inputBar_.Attach(GetDlgItem(page, kIdcInputBar));
  inputLights_.Attach(GetDlgItem(page, kIdcInputLights));
  outputMeter_.Attach(GetDlgItem(page, kIdcOutputMeter), &outputBar_, &outputLights_);
  inputMeter_.Attach(GetDlgItem(page, kIdcInputMeter), &inputBar_, &inputLights_);
  SetTimer(page, kMeterTimer, kMeterPeriodMs, nullptr);
  // These texts are loaded after the first UpdateInputSelection, so functions reached from it see
  // empty strings. That is why they load the text themselves when the member is empty.
  sameDevice_ = shell::LoadShellText(12925);
  testStart_ = shell::LoadShellText(12712);
  testStop_ = shell::LoadShellText(12713);
  noLine_ = shell::LoadShellText(12688);
  SetText(kIdcTest1, testStart_);
  SetText(kIdcTest2, testStart_);
}

// ---- mixers

void CTabDlgSetupAud::CloseMixer(MixerControls& m) {
  if (m.mixer) mixerClose(m.mixer);
  m = MixerControls{};
}

namespace {

// Finds a mixer line by its kind rather than its index. The structure is cleared and its size set
// first, as the mixer API requires.
bool FindLine(HMIXER mixer, DWORD componentType, MIXERLINEW* line) {
  *line = MIXERLINEW{};
  line->cbStruct = sizeof *line;
  line->dwComponentType = componentType;
  return mixerGetLineInfoW(mixer, line, MIXER_GETLINEINFOF_COMPONENTTYPE) == MMSYSERR_NOERROR;
}

// Asks for a single control of the given type on a line. False means that the line has no such
// control or that the query failed.
bool FindControl(HMIXER mixer, DWORD lineId, DWORD type, MIXERCONTROLW* control) {
  MIXERLINECONTROLSW query{sizeof query, lineId, type, 1, sizeof(MIXERCONTROLW), control};
  return mixerGetLineControlsW(mixer, &query, MIXER_GETLINECONTROLSF_ONEBYTYPE) == MMSYSERR_NOERROR;
}

}  // namespace

void CTabDlgSetupAud::OpenPlaybackMixer() {
  CloseMixer(playback_);
  // All bits set stands for "no preferred device known" and stays in place if the driver does not
  // answer the message.
  DWORD preferred = 0xFFFFFFFF, status = 0;
  waveOutMessage(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(WAVE_MAPPER)), DRVM_MAPPER_PREFERRED_GET,
                 reinterpret_cast<DWORD_PTR>(&preferred), reinterpret_cast<DWORD_PTR>(&status));
  const UINT count = mixerGetNumDevs();
  for (UINT n = 0; n < count; ++n) {
    HMIXER mixer = nullptr;
    // Opening with the page as callback window makes the mixer send MM_MIXM_CONTROL_CHANGE, so the
    // sliders follow changes made by other programs.
    if (mixerOpen(&mixer, n, reinterpret_cast<DWORD_PTR>(Window()), 0, CALLBACK_WINDOW) != MMSYSERR_NOERROR) continue;
    MIXERLINEW speakers;
    MIXERCONTROLW volume{};
    const bool usable = FindLine(mixer, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, &speakers) &&
                        FindControl(mixer, speakers.dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME, &volume);
    // Keeps the first mixer with a speaker volume, limited to the preferred number when that is
    // known. Every other mixer opened by the loop is closed at once, including those that come
    // after the choice.
    if (!usable || playback_.mixer || (preferred != 0xFFFFFFFF && n != preferred)) {
      mixerClose(mixer);
      continue;
    }
    playback_.mixer = mixer;
    playback_.volume = volume.dwControlID;
    MIXERCONTROLW mute{};
    if (FindControl(mixer, speakers.dwLineID, MIXERCONTROL_CONTROLTYPE_MUTE, &mute)) {
      playback_.mute = mute.dwControlID;
      DWORD muted = 0;
      if (ReadValue(mixer, playback_.mute, &muted)) CheckDlgButton(Window(), kIdcMute, muted ? BST_CHECKED : 0);
    }
    ShowMasterVolume();
  }
}

// Control ids are kept as 64-bit values so that -1 can mean "no control" beside the full DWORD
// range. Callers can pass a missing mixer or control and simply get false.
bool CTabDlgSetupAud::ReadValue(HMIXER mixer, int64_t control, DWORD* value) {
  if (!mixer || control < 0) return false;
  MIXERCONTROLDETAILS d{sizeof d, static_cast<DWORD>(control), 1, 0, sizeof(DWORD), value};
  return mixerGetControlDetailsW(mixer, &d, MIXER_GETCONTROLDETAILSF_VALUE) == MMSYSERR_NOERROR;
}

void CTabDlgSetupAud::WriteValue(HMIXER mixer, int64_t control, DWORD value) {
  if (!mixer || control < 0) return;
  MIXERCONTROLDETAILS d{sizeof d, static_cast<DWORD>(control), 1, 0, sizeof(DWORD), &value};
  mixerSetControlDetails(mixer, &d, MIXER_SETCONTROLDETAILSF_VALUE);
}

void CTabDlgSetupAud::ShowMasterVolume() {
  DWORD value = 0;
  if (!ReadValue(playback_.mixer, playback_.volume, &value)) return;
  SendDlgItemMessageW(Window(), kIdcMaster, TBM_SETPOS, TRUE, MixerToPosition(value));
  // Kept for OnSamples, which scales the output meter by it. Full volume gives 65535 / 65536, just
  // under 1.
  masterFactor_ = static_cast<float>(value) / 65536.0f;
}

void CTabDlgSetupAud::ShowLineVolume() {
  DWORD value = 0;
  if (!ReadValue(recording_.mixer, lineVolume_, &value)) return;
  SendDlgItemMessageW(Window(), kIdcLineVolume, TBM_SETPOS, TRUE, MixerToPosition(value));
  // Scales 0 to 65535 to whole percent, rounding down: 32768 gives 50. The product stays below 6.6
  // million, well inside a DWORD.
  SetText(kIdcLinePercent, Percent(static_cast<int32_t>(value * 100 / 65535)));
}

// Returns the selector's active item, or -1 when there is none, and sets lineVolume_ to the volume
// control of that item's source line. A valid item can still leave lineVolume_ at -1 if its source
// has no volume control.
int32_t CTabDlgSetupAud::ReadSelection() {
  lineVolume_ = -1;
  if (!recording_.mixer || recording_.selector < 0 || recording_.items == 0) return -1;
  // Arrays of the selector's own size (any number of items).
  std::vector<DWORD> chosen(recording_.items);
  MIXERCONTROLDETAILS d{sizeof d, static_cast<DWORD>(recording_.selector), 1, recording_.items, sizeof(DWORD),
                        chosen.data()};
  if (mixerGetControlDetailsW(recording_.mixer, &d, MIXER_GETCONTROLDETAILSF_VALUE) != MMSYSERR_NOERROR) return -1;
  // The selector reports one value per item; the first non-zero one is taken as the active item.
  const auto it = std::find_if(chosen.begin(), chosen.end(), [](DWORD v) { return v != 0; });
  if (it == chosen.end()) return -1;
  const int32_t item = static_cast<int32_t>(it - chosen.begin());
  MIXERLINEW source{};
  source.cbStruct = sizeof source;
  source.dwDestination = recording_.destination;
  // Source lines are counted in the opposite direction to selector items: with four items, item 0
  // belongs to source 3 and item 3 to source 0.
  source.dwSource = recording_.items - static_cast<DWORD>(item) - 1;
  MIXERCONTROLW volume{};
  if (mixerGetLineInfoW(recording_.mixer, &source, MIXER_GETLINEINFOF_SOURCE) == MMSYSERR_NOERROR &&
      FindControl(recording_.mixer, source.dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME, &volume))
    lineVolume_ = volume.dwControlID;
  return item;
}

void CTabDlgSetupAud::RefreshSelector() {
  HWND page = Window();
  // Hidden until the selector has been read, so an early return leaves no slider for a line that
  // is not known.
  ShowWindow(GetDlgItem(page, kIdcLineVolume), SW_HIDE);
  const int32_t item = ReadSelection();
  std::vector<MIXERCONTROLDETAILS_LISTTEXTW> names(recording_.items);
  MIXERCONTROLDETAILS d{sizeof d, static_cast<DWORD>(recording_.selector), 1, recording_.items,
                        sizeof(MIXERCONTROLDETAILS_LISTTEXTW), names.data()};
  if (names.empty() || mixerGetControlDetailsW(recording_.mixer, &d, MIXER_GETCONTROLDETAILSF_LISTTEXT) != MMSYSERR_NOERROR)
    return;
  if (item >= 0) SetText(kIdcLineName, names[static_cast<size_t>(item)].szName);
  // This also runs on every selector change, so the names are added only while the box is empty.
  // ChooseRecordingMixer empties it when the mixer changes.
  if (SendDlgItemMessageW(page, kIdcLine, CB_GETCOUNT, 0, 0) <= 0)
    for (const auto& n : names) SendDlgItemMessageW(page, kIdcLine, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(n.szName));
  if (item >= 0) SendDlgItemMessageW(page, kIdcLine, CB_SETCURSEL, static_cast<WPARAM>(item), 0);
  ShowWindow(GetDlgItem(page, kIdcLineVolume), SW_SHOW);
  ShowLineVolume();
}

void CTabDlgSetupAud::ChooseRecordingMixer() {
  HWND page = Window();
  SendDlgItemMessageW(page, kIdcLine, CB_RESETCONTENT, 0, 0);
  // Listeners and a running test end before the mixer is closed and the capture is restarted
  // below.
  StopMonitoring();
  SetTestMode(0);
  linesAvailable_ = true;
  CloseMixer(recording_);
  // The line's volume id lives outside the mixer structure, so CloseMixer does not clear it. Left
  // over, it would name a control of the old mixer.
  lineVolume_ = -1;
  // The capture device's mixer: by name, then by its first five characters,
  // then mixer 0; none with fewer than two devices.
  std::string deviceName;
  size_t deviceCount = 0;
  if (shell::CTavishView* view = shell::CTavishView::Instance())
    if (QBDShowDevMgr* devices = view->DeviceManager()) {
      deviceCount = devices->AudioDevices().size();
      const int current = devices->GetCurrentAudioIndex();
      if (current >= 0 && static_cast<size_t>(current) < deviceCount)
        deviceName = Utf16ToUtf8(devices->AudioDevices()[static_cast<size_t>(current)].name).substr(0, 256);
    }
  if (deviceCount >= 2) {
    const UINT count = mixerGetNumDevs();
    int64_t chosen = -1;
    for (int pass = 0; pass < 2 && chosen < 0; ++pass)
      for (UINT n = 0; n < count && chosen < 0; ++n) {
        MIXERCAPSW caps{};
        if (mixerGetDevCapsW(n, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
        const std::string name = Utf16ToUtf8(std::u16string_view(caps.szPname));
        // The first pass needs the full name. The second compares five characters, which helps
        // because Windows cuts the mixer name to 31 characters while the device name may be
        // longer. A device name under five characters cannot match in the second pass.
        if (pass == 0 ? name == deviceName : name.compare(0, 5, deviceName, 0, 5) == 0 && deviceName.size() >= 5)
          chosen = n;
      }
    if (chosen < 0 && count > 0) chosen = 0;
    if (chosen >= 0 &&
        mixerOpen(&recording_.mixer, static_cast<UINT>(chosen), reinterpret_cast<DWORD_PTR>(page), 0, CALLBACK_WINDOW) !=
            MMSYSERR_NOERROR)
      recording_.mixer = nullptr;
  }
  MIXERLINEW wavein;
  if (recording_.mixer && FindLine(recording_.mixer, MIXERLINE_COMPONENTTYPE_DST_WAVEIN, &wavein)) {
    recording_.destination = wavein.dwDestination;
    MIXERCONTROLW control{};
    // A volume on the recording destination itself is preferred, and the box then gets that single
    // line. Otherwise a selector supplies the list of lines, with a volume for the active one.
    if (FindControl(recording_.mixer, wavein.dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME, &control)) {
      lineVolume_ = control.dwControlID;
      SendDlgItemMessageW(page, kIdcLine, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wavein.szName));
      SendDlgItemMessageW(page, kIdcLine, CB_SETCURSEL, 0, 0);
      SetText(kIdcLineName, wavein.szName);
      ShowLineVolume();
    } else if (FindControl(recording_.mixer, wavein.dwLineID, MIXERCONTROL_CONTROLTYPE_MUX, &control)) {
      recording_.selector = control.dwControlID;
      recording_.items = control.cMultipleItems;
      RefreshSelector();
    }
    // Last resort when the destination offers neither a volume nor a selector: the microphone
    // source line's own volume.
    if (lineVolume_ < 0 && recording_.selector < 0) {
      MIXERLINEW microphone;
      MIXERCONTROLW volume{};
      if (FindLine(recording_.mixer, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, &microphone) &&
          FindControl(recording_.mixer, microphone.dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME, &volume))
        lineVolume_ = volume.dwControlID;
    }
  }
  // A selector alone is enough to count as available, even if its active line has no volume.
  // CheckCoincidence reads this flag, so it has to run after this method.
  if (lineVolume_ < 0 && recording_.selector < 0) {
    SetText(kIdcLineName, noLine_.empty() ? shell::LoadShellText(12688) : noLine_);
    linesAvailable_ = false;
  }
  // The capture re-opens on the new mixer setting.
  if (CQBTavCtrl* ctrl = shell::GetControllerCalls().Controller()) {
    IUnknown* object = nullptr;
    if (SUCCEEDED(ctrl->GetMicSourceObject(&object)) && object) {
      void* server = nullptr;
      if (SUCCEEDED(object->QueryInterface(IID_IQBAVS1_MediaServer, &server)) && server) {
        auto* media = static_cast<IQBAVS1_MediaServer*>(server);
        media->Stop();
        media->Run();
        media->Release();
      }
      object->Release();
    }
  }
  // A hidden page stays silent here; WM_SHOWWINDOW starts monitoring when it appears.
  if (IsWindowVisible(page)) StartMonitoring();
}

// Disables the line list when camera and audio carry the same non-empty name, or when no recording
// line was found. The name test ignores two empty names, which would otherwise match when neither
// setting is stored.
void CTabDlgSetupAud::CheckCoincidence() {
  HWND page = Window();
  std::u16string camera, audio;
  {
    shell::SettingsGroup devices("Devices");
    if (devices) {
      pgetf(devices.get(), "CameraName%S", &camera);
      pgetf(devices.get(), "AudioName%S", &audio);
    }
  }
  if ((!camera.empty() && camera == audio) || !linesAvailable_) {
    SendDlgItemMessageW(page, kIdcLine, CB_RESETCONTENT, 0, 0);
    EnableWindow(GetDlgItem(page, kIdcLine), FALSE);
    SetText(kIdcNote, sameDevice_.empty() ? shell::LoadShellText(12925) : sameDevice_);
  } else {
    EnableWindow(GetDlgItem(page, kIdcLine), TRUE);
    SetText(kIdcNote, u"");
  }
}

// ---- the input

void CTabDlgSetupAud::UpdateInputSelection() {
  {
    shell::SettingsGroup devices("Devices");
    int32_t id = 0;
    // A missing or unreadable setting keeps the current inputId_; a stored value such as 7 becomes
    // 2, the last entry of the box.
    if (devices && SUCCEEDED(pgetf(devices.get(), "CurrentAudioInputId%i", &id))) inputId_ = std::clamp(id, 0, 2);
  }
  CQBTavCtrl* ctrl = shell::GetControllerCalls().Controller();
  AttachInput(inputForTesting_ ? inputForTesting_ : ctrl ? ctrl->GetMicSet(inputId_) : nullptr);
  SendDlgItemMessageW(Window(), kIdcInput, CB_SETCURSEL, static_cast<WPARAM>(inputId_), 0);
  // Runs even when AttachInput found the same property set, because the device behind it may have
  // changed.
  RefreshInput();
}

// Swaps the attached set together with this page's notification on it. Null detaches, and the page
// holds one reference while attached.
void CTabDlgSetupAud::AttachInput(IQBPropertySet* content) {
  if (content == input_) return;
  // The new set is referenced before the old one is let go, so releasing the old one cannot end
  // the new one's life.
  if (content) content->AddRef();
  if (input_) {
    input_->RemoveNotification(this, 0, 0);
    input_->Release();
  }
  input_ = content;
  // Changes noted for the old set are dropped. A message already posted then finds an empty mask
  // and does nothing.
  inputChanges_ = 0;
  if (input_) input_->AddNotification(this, 0, 0, 0);
}

HRESULT CTabDlgSetupAud::OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t) {
  static const QBAtom kMute = AtomFromName("muteOutput"), kGain = AtomFromName("Volume"),
                      kServer = AtomFromName("mediaServerSetting");
  // A notification from a set that has since been replaced is ignored.
  if (set != input_) return 0;
  const uint32_t change = atom == kMute ? kChangedMute : atom == kGain ? kChangedGain : atom == kServer ? kChangedServer : 0;
  // Only recorded here: the controls change on the UI thread.
  if (change && (inputChanges_.fetch_or(change) & change) == 0 && Window())
    PostMessageW(Window(), kMsgInputChanged, 0, 0);
  return 0;
}

void CTabDlgSetupAud::TakeInputChanges() {
  // The mask is taken and cleared before the properties are read. A change arriving during the
  // refresh sets its bit again and posts a new message, so it is not lost.
  const uint32_t changes = inputChanges_.exchange(0);
  if (!input_) return;
  if (changes & kChangedMute) UpdateMuteCheck();
  if (changes & kChangedGain) ShowGain();
  if (changes & kChangedServer) ShowRecordBox();
}

void CTabDlgSetupAud::ShowGain() {
  float gain = 1.0f;
  pgetf(input_, "Volume%f", &gain);
  // An infinite or NaN gain would make the conversions to integer below undefined, so it is shown
  // as 1.0.
  if (!std::isfinite(gain)) gain = 1.0f;
  SendDlgItemMessageW(Window(), kIdcGain, TBM_SETPOS, TRUE, GainToPosition(gain));
  // The text is the change from unity gain: 1.0 shows 0%, 2.0 shows 100% and 0 shows -100%. The
  // clamp limits only the text, to at most 9900%.
  SetText(kIdcGainPercent, Percent(static_cast<int32_t>(std::trunc(std::clamp(gain, 0.0f, 100.0f) * 100)) - 100));
}

void CTabDlgSetupAud::ShowRecordBox() {
  std::vector<uint8_t> server;
  const bool record = ReadServerSetting(&server);
  // The box is inverted against the byte: zero means checked. Without a readable block it is
  // cleared.
  CheckDlgButton(Window(), kIdcRecord, record && server[2] == 0 ? BST_CHECKED : 0);
}

void CTabDlgSetupAud::RefreshInput() {
  HWND page = Window();
  SendDlgItemMessageW(page, kIdcDevice, CB_RESETCONTENT, 0, 0);
  SendDlgItemMessageW(page, kIdcLine, CB_RESETCONTENT, 0, 0);
  StopMonitoring();
  SetTestMode(0);
  std::u16string name;
  if (input_) {
    ShowRecordBox();
    // A starting state of zero volume; ShowLineVolume replaces it if a recording line with a
    // volume is found.
    SendDlgItemMessageW(page, kIdcLineVolume, TBM_SETPOS, TRUE, kMixerTop);
    SetText(kIdcLinePercent, Percent(0));
    ShowGain();
    pgetf(input_, "FriendlyName%*S", 256, &name);
    if (name.size() > 256) name.resize(256);
  }
  // A friendly name is the sign of a usable input. Without one the device box shows a fixed text,
  // the input controls are disabled and monitoring stays stopped.
  if (!name.empty()) {
    SendDlgItemMessageW(page, kIdcDevice, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    ChooseRecordingMixer();
    CheckCoincidence();
  } else {
    SendDlgItemMessageW(page, kIdcDevice, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(shell::LoadShellText(12652).c_str()));
  }
  const BOOL usable = !name.empty();
  for (int id : {kIdcLineVolume, kIdcGain, kIdcHear, kIdcRecord}) EnableWindow(GetDlgItem(page, id), usable);
  SendDlgItemMessageW(page, kIdcDevice, CB_SETCURSEL, 0, 0);
  // Must follow the enabling loop, because it may disable the hear box again while live streaming
  // is enabled.
  UpdateMuteCheck();
}

void CTabDlgSetupAud::UpdateMuteCheck() {
  if (!input_) return;
  // An unreadable mute setting counts as muted, so the hear box is then cleared.
  int32_t mute = 1;
  if (FAILED(pgetf(input_, "muteOutput%i", &mute))) mute = 1;
  CheckDlgButton(Window(), kIdcHear, mute ? 0 : BST_CHECKED);
  int32_t live = 0;
  shell::SettingsGroup application("Application");
  if (!application || FAILED(pgetf(application.get(), "EnableLiveStreaming%i", &live))) live = 0;
  EnableWindow(GetDlgItem(Window(), kIdcHear), live == 0);
}

void CTabDlgSetupAud::EnableControls(int32_t on) {
  for (int id : {kIdcVideoSetup, kIdcLine, kIdcDevice, kIdcTest2, kIdcInput, kIdcDeviceSettings})
    if (HWND item = GetDlgItem(Window(), id)) EnableWindow(item, on != 0);
}

// ---- monitoring and tests

void CTabDlgSetupAud::StartMonitoring() {
  // Calling this while already monitoring is a restart: the old source is let go first, so its
  // reference is not overwritten.
  if (mic_) StopMonitoring();
  CQBTavCtrl* ctrl = shell::GetControllerCalls().Controller();
  if (!ctrl) return;
  IUnknown* object = nullptr;
  if (SUCCEEDED(ctrl->GetMicAudioObject(&object)) && object) {
    void* source = nullptr;
    if (SUCCEEDED(object->QueryInterface(IID_IQBAVS1_AudioSource, &source)) && source) {
      mic_ = static_cast<IQBAVS1_AudioSource*>(source);
      mic_->SetListener(this, kSourceInput);
    }
    object->Release();
  }
  // The output listener is claimed only when no device is held and live streaming does not own it.
  // The input meter works without it.
  if (!device_ && !LiveStreamerOwnsDevice() && SUCCEEDED(ctrl->GetAudioDevice(&device_)) && device_)
    device_->SetListener(this, kSourceOutput);
}

void CTabDlgSetupAud::StopMonitoring() {
  // Ending the test here means that hiding the page, changing a device or leaving for the video
  // page also ends it.
  SetTestMode(0);
  if (device_) {
    if (!LiveStreamerOwnsDevice()) device_->SetListener(nullptr, kSourceOutput);
    device_->Release();
    device_ = nullptr;
  }
  if (mic_) {
    // The listener is removed before the reference is released, so the source stops calling this
    // page.
    mic_->SetListener(nullptr, kSourceInput);
    mic_->Release();
    mic_ = nullptr;
  }
  // The meters are reset once the listeners have been dealt with, so the last level does not stay
  // on screen.
  outputMeter_.Reset();
  inputMeter_.Reset();
}

// Mode 0 is no test, 1 the microphone test and 2 the test clip. Going from 1 to 2 first restores
// the preference byte to 1 and the first button's text, then starts the clip, so the tests never
// overlap. Asking for the current mode does nothing.
void CTabDlgSetupAud::SetTestMode(int32_t mode) {
  if (mode == testMode_) return;
  CQBTavCtrl* ctrl = shell::GetControllerCalls().Controller();
  // Stop the running test first.
  if (testMode_ == 1) {
    SetMicPreference(ctrl, 1);
    SetText(kIdcTest1, testStart_);
  } else if (testMode_ == 2) {
    if (ctrl) ctrl->StopTestClip();
    SetText(kIdcTest2, testStart_);
  }
  testMode_ = 0;
  if (mode == 1) {
    SetMicPreference(ctrl, 0);
    SetText(kIdcTest1, testStop_);
    testMode_ = 1;
  } else if (mode == 2) {
    if (ctrl) ctrl->PlayTestClip();
    SetText(kIdcTest2, testStop_);
    testMode_ = 2;
  }
}

void CTabDlgSetupAud::OpenRecordingVolumeProgram() {
  // The desktop's own recording-volume program when one is installed.
  if (OnPath("pavucontrol")) {
    plvui::StartProgram({"pavucontrol", "--tab=4"}, "");
  } else if (OnPath("x-terminal-emulator") && OnPath("alsamixer")) {
    plvui::StartProgram({"x-terminal-emulator", "-e", "alsamixer", "-V", "capture"}, "");
  }
}

HRESULT CTabDlgSetupAud::OnFormat(uint32_t cookie, const WAVEFORMATEX* format) {
  if (!format) return E_POINTER;
  if (cookie == kSourceOutput) {
    outputMeter_.SetFormat(format->wBitsPerSample, format->nSamplesPerSec);
    outputMeter_.Reset();
  } else {
    inputMeter_.SetFormat(format->wBitsPerSample, format->nSamplesPerSec);
  }
  return S_OK;
}

HRESULT CTabDlgSetupAud::OnSamples(uint32_t cookie, const void* data, uint32_t bytes, const QBAudioTime* start,
                                   const QBAudioTime*, BOOL) {
  if (!data || bytes == 0) return S_OK;
  // A buffer without a start time is placed at time 0.
  const int64_t time = start ? start->time : 0;
  // Output samples are scaled by the master volume, so the meter falls when the slider is lowered.
  // Input samples are metered at full scale.
  if (cookie == kSourceOutput) outputMeter_.AddSamples(time, data, bytes, masterFactor_);
  else inputMeter_.AddSamples(time, data, bytes, 1.0f);
  return S_OK;
}

// ---- messages

void CTabDlgSetupAud::OnTrackbar(HWND bar, int code) {
  const int id = GetDlgCtrlID(bar);
  // Only the gain slider uses the 480-step range, so the limit depends on which bar sent the
  // event.
  const int32_t top = id == kIdcGain ? kGainTop : kMixerTop;
  int32_t p = static_cast<int32_t>(SendMessageW(bar, TBM_GETPOS, 0, 0));
  switch (code) {
    case TB_LINEUP: p = std::max(p - 1, 0); break;
    case TB_LINEDOWN: p = std::min(p + 1, top); break;
    case TB_PAGEUP: p = p >= top - 16 ? top : p + 16; break;
    case TB_PAGEDOWN: p = p <= 16 ? 0 : p - 16; break;
    case TB_TOP: p = 0; break;
    case TB_BOTTOM: p = top; break;
    case TB_THUMBPOSITION:
    case TB_THUMBTRACK: break;
    default: return;  // end of tracking
  }
  if (id == kIdcMaster) {
    const DWORD value = PositionToMixer(p);
    WriteValue(playback_.mixer, playback_.volume, value);
    // Updated here as well as in ShowMasterVolume, so the output meter follows the drag without
    // waiting for the mixer's message.
    masterFactor_ = static_cast<float>(value) / 65536.0f;
  } else if (id == kIdcLineVolume) {
    // The percentage is not set here; the mixer's change message leads to ShowLineVolume, which
    // writes it.
    WriteValue(recording_.mixer, lineVolume_, PositionToMixer(p));
  } else if (id == kIdcGain && input_) {
    const float gain = PositionToGain(p);
    psetf(input_, "Volume%f", gain);
    // Truncated, not rounded: position 224 gives a gain of about 1.995, then 199, and shows 99%.
    SetText(kIdcGainPercent, Percent(static_cast<int32_t>(std::trunc(gain * 100)) - 100));
  }
}

void CTabDlgSetupAud::OnCommand(int id, int notification) {
  HWND page = Window();
  switch (id) {
    case kIdcDevice:
      if (notification == CBN_DROPDOWN) {
        if (shell::CTavishView* view = shell::CTavishView::Instance())
          if (QBDShowDevMgr* devices = view->DeviceManager()) {
            // The devices are listed afresh each time the box drops down, so one plugged in
            // meanwhile appears. Until then the box holds just the current name.
            devices->EnumAudioDevices();
            SendDlgItemMessageW(page, kIdcDevice, CB_RESETCONTENT, 0, 0);
            for (const QBDeviceEntry& d : devices->AudioDevices())
              SendDlgItemMessageW(page, kIdcDevice, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(d.name.c_str()));
            SendDlgItemMessageW(page, kIdcDevice, CB_SETCURSEL, static_cast<WPARAM>(devices->GetCurrentAudioIndex()), 0);
          }
      } else if (notification == CBN_SELENDOK) {
        // Listeners are removed before the device changes. UpdateInputSelection adds them again
        // through RefreshInput when the new input is usable.
        StopMonitoring();
        const auto index = SendDlgItemMessageW(page, kIdcDevice, CB_GETCURSEL, 0, 0);
        if (shell::CTavishView* view = shell::CTavishView::Instance())
          if (QBDShowDevMgr* devices = view->DeviceManager(); devices && index >= 0)
            devices->SetCurrentAudioIndex(static_cast<int>(index));
        UpdateInputSelection();
      }
      return;
    case kIdcInput:
      if (notification == CBN_SELENDOK) {
        const auto index = SendDlgItemMessageW(page, kIdcInput, CB_GETCURSEL, 0, 0);
        if (index < 0) return;
        shell::SettingsGroup devices("Devices");
        // The selection is refreshed only after a successful write, because UpdateInputSelection
        // reads the id back from the settings.
        if (devices && SUCCEEDED(psetf(devices.get(), "CurrentAudioInputId%i", static_cast<int32_t>(index))))
          UpdateInputSelection();
      }
      return;
    case kIdcOutput:
      if (notification == CBN_SELENDOK) {
        // Stopping releases the output device, so the StartMonitoring call after the write asks
        // the controller for it again.
        StopMonitoring();
        const auto index = SendDlgItemMessageW(page, kIdcOutput, CB_GETCURSEL, 0, 0);
        shell::SettingsGroup devices("Devices");
        if (devices && index >= 0) psetf(devices.get(), "AudioOutputId%i", static_cast<int32_t>(index));
        StartMonitoring();
      }
      return;
    case kIdcLine:
      if (notification == CBN_SELENDOK && recording_.selector >= 0 && recording_.items > 0) {
        const auto index = SendDlgItemMessageW(page, kIdcLine, CB_GETCURSEL, 0, 0);
        if (index < 0 || static_cast<DWORD>(index) >= recording_.items) return;
        // The selector takes one value per item with a single 1: index 2 of 4 is sent as 0, 0, 1,
        // 0. The mixer's change message then brings RefreshSelector, which finds the new line's
        // volume.
        std::vector<DWORD> chosen(recording_.items, 0);
        chosen[static_cast<size_t>(index)] = 1;
        MIXERCONTROLDETAILS d{sizeof d, static_cast<DWORD>(recording_.selector), 1, recording_.items, sizeof(DWORD),
                              chosen.data()};
        mixerSetControlDetails(recording_.mixer, &d, MIXER_SETCONTROLDETAILSF_VALUE);
      }
      return;
    case kIdcMute:
      WriteValue(playback_.mixer, playback_.mute, IsDlgButtonChecked(page, kIdcMute) == BST_CHECKED ? 1 : 0);
      return;
    case kIdcBoost:
      if (input_) psetf(input_, "Volume%f", IsDlgButtonChecked(page, kIdcBoost) == BST_CHECKED ? 2.0f : 1.0f);
      return;
    case kIdcHear:
      if (input_) psetf(input_, "muteOutput%i", IsDlgButtonChecked(page, kIdcHear) == BST_CHECKED ? 0 : 1);
      return;
    case kIdcRecord:
      if (std::vector<uint8_t> server; ReadServerSetting(&server)) {
        // Only byte 2 changes and the whole block is written back, which keeps the other 111
        // bytes. A true result from ReadServerSetting guarantees that input_ is set.
        server[2] = IsDlgButtonChecked(page, kIdcRecord) == BST_CHECKED ? 0 : 1;
        input_->SetProp(42, 0, AtomFromName("mediaServerSetting"), server.data(), 112);
      }
      return;
    case kIdcSystem: OpenRecordingVolumeProgram(); return;
    case kIdcTest1: SetTestMode(testMode_ == 1 ? 0 : 1); return;
    case kIdcTest2: SetTestMode(testMode_ == 2 ? 0 : 2); return;
    // This button stands for the page already shown, so a click just puts it back to its pressed
    // look.
    case kIdcAudioButton: SendDlgItemMessageW(page, kIdcAudioButton, BM_SETSTATE, 1, 0); return;
    case kIdcVideoSetup:
      // Leaving for the video page is refused during a performance. Otherwise monitoring ends
      // before the pages change.
      if (shell::CTavishView* view = shell::CTavishView::Instance(); view && !view->State().performing) {
        StopMonitoring();
        view->ShowSetupPage(shell::kPageSetupVid);
      }
      return;
    default: return;
  }
}

bool CTabDlgSetupAud::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (msg) {
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      *result = 0;
      return true;
    case WM_VSCROLL:
      // A scroll message without a control handle comes from the window's own scroll bar, not from
      // a slider.
      if (!lParam) return false;
      OnTrackbar(reinterpret_cast<HWND>(lParam), LOWORD(wParam));
      *result = 0;
      return true;
    // The message carries the mixer handle and the control id. Both are compared, because two
    // mixers may use the same id for different controls.
    case MM_MIXM_CONTROL_CHANGE: {
      auto* mixer = reinterpret_cast<HMIXER>(wParam);
      const int64_t control = lParam;
      if (mixer == playback_.mixer && control == playback_.volume) {
        ShowMasterVolume();
      } else if (mixer == playback_.mixer && control == playback_.mute) {
        DWORD muted = 0;
        if (ReadValue(mixer, control, &muted)) CheckDlgButton(Window(), kIdcMute, muted ? BST_CHECKED : 0);
      } else if (mixer == recording_.mixer && control == lineVolume_) {
        ShowLineVolume();
      } else if (mixer == recording_.mixer && control == recording_.selector) {
        RefreshSelector();
      }
      *result = 0;
      return true;
    }
    case WM_TIMER:
      if (wParam != kMeterTimer) return false;
      outputMeter_.OnTimer();
      inputMeter_.OnTimer();
      *result = 0;
      return true;
    case WM_SHOWWINDOW:
      if (wParam) StartMonitoring();
      else StopMonitoring();
      // Returns false although it acted, so the default handling of showing and hiding still takes
      // place.
      return false;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (!item) return false;
      switch (item->CtlID) {
        case kIdcOutputBar: outputBar_.Paint(item->hDC, item->rcItem); break;
        case kIdcInputBar: inputBar_.Paint(item->hDC, item->rcItem); break;
        case kIdcOutputLights: outputLights_.Paint(item->hDC, item->rcItem); break;
        case kIdcInputLights: inputLights_.Paint(item->hDC, item->rcItem); break;
        default: return false;
      }
      *result = TRUE;
      return true;
    }
    case kMsgInputChanged:
      TakeInputChanges();
      *result = 0;
      return true;
    case WM_DESTROY:
      // The property notification goes first, so that later changes cannot post to a window being
      // destroyed. The child controls still exist at this point, so ending a test can still set
      // its button text.
      AttachInput(nullptr);
      KillTimer(Window(), kMeterTimer);
      StopMonitoring();
      CloseMixer(playback_);
      CloseMixer(recording_);
      return false;
    default: return false;
  }
}

}  // namespace authoring
