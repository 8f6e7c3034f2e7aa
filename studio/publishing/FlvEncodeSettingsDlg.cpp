/*
 * Edits the FLV encoding values of a property set in a pane of controls, and hosts that pane in a
 * custom profile dialog. OnInit turns the stored values into texts and list selections, and
 * SaveSettings turns them back on OK; in between the controls alone hold the edits, so Cancel has
 * nothing to undo. ReadKey and WriteKey hide the number types of the set from the pane. Without
 * bound settings the pane shows the defaults and saves nothing. CCustomFlvDlg has CheckValues pass
 * the values before it saves and closes.
 */
#include "studio/publishing/FlvEncodeSettingsDlg.h"

#include <cstring>

#include "platform/ui/UserMenus.h"
#include "platform/ui/WindowLib.h"
#include "platform/win32/WideChar.h"
#include "studio/properties/Atom.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/publishing/PublishHost.h"

namespace {

constexpr int kBitRate = 19814, kFrameRate = 19804, kWidth = 19801, kHeight = 19802, kSizeMenu = 19803,
              kKeyFrames = 19816, kQuality = 19815, kWindow = 19817, kAudioList = 19800;
constexpr UINT kKbps = 19001, kKhz = 19002, kMono = 19003, kStereo = 19004, kWindowText = 19005,
               kSeconds = 19010, kQualityText = 19012;
constexpr int kReadChars = 512;

std::u16string Num(int64_t v) { return Utf8ToUtf16(std::to_string(v)); }

// The typed FLV values and their defaults (the RTMP streamer's too). The
// profile files and the live settings store them as 32-bit integers,
// signed or not, and the quality as a double: a value is read whatever its
// number type and written back with the type it has (the key's own when new).
struct Key {
  const char* name;
  int64_t fallback;
  int32_t type;
};
constexpr Key kVideoBitrate{"videoBitrate", 300000, QBATOM_UINT32}, kFramerate{"videoFramerate", 30, QBATOM_INT32},
    kVideoWidth{"videoWidth", 320, QBATOM_INT32}, kVideoHeight{"videoHeight", 240, QBATOM_INT32},
    kKeyframes{"videoKeyframes", 360, QBATOM_INT32}, kVideoQuality{"videoQuality", 2, QBATOM_INT32},
    kDatarateWindow{"videoDatarateWindow", 500, QBATOM_INT32}, kAudioBitrate{"audioBitrate", 56000, QBATOM_UINT32},
    kSamples{"audioSamplesPerSec", 44100, QBATOM_UINT32}, kChannels{"audioChannels", 1, QBATOM_UINT32};

bool StoredType(IQBPropertySet* set, const Key& key, int32_t* type, uint8_t bytes[8]) {
  uint32_t length = 8;
  *type = 0;
  return set && SUCCEEDED(set->GetProp(type, 0, AtomFromName(key.name), bytes, &length));
}

// A null set, a missing key and a type that is no number all give the key's default. Floating
// values lose their fraction, so 2.9 reads as 2.
int64_t ReadKey(IQBPropertySet* set, const Key& key) {
  int32_t type = 0;
  uint8_t b[8] = {};
  if (!StoredType(set, key, &type, b)) return key.fallback;
  auto as = [&b](auto v) {
    std::memcpy(&v, b, sizeof v);
    return v;
  };
  switch (type) {
    case QBATOM_INT8: return as(int8_t{});
    case QBATOM_UINT8: return as(uint8_t{});
    case QBATOM_INT16: return as(int16_t{});
    case QBATOM_UINT16: return as(uint16_t{});
    case QBATOM_INT32: return as(int32_t{});
    case QBATOM_UINT32: return as(uint32_t{});
    case QBATOM_INT64: return as(int64_t{});
    case QBATOM_UINT64: return static_cast<int64_t>(as(uint64_t{}));
    case QBATOM_FLOAT32: return static_cast<int64_t>(as(float{}));
    case QBATOM_FLOAT64: return static_cast<int64_t>(as(double{}));
    default: return key.fallback;
  }
}

// Looks up the stored type first, so a quality kept as a double and set to 3 goes back as 3.0 in
// eight bytes, and code that reads the key as a double still can.
void WriteKey(IQBPropertySet* set, const Key& key, int64_t value) {
  if (!set) return;
  int32_t type = 0;
  uint8_t old[8] = {};
  if (!StoredType(set, key, &type, old)) type = key.type;
  uint8_t b[8] = {};
  uint32_t size = 4;
  auto put = [&b, &size](auto v) {
    std::memcpy(b, &v, sizeof v);
    size = sizeof v;
  };
  switch (type) {
    case QBATOM_INT16: put(static_cast<int16_t>(value)); break;
    case QBATOM_UINT16: put(static_cast<uint16_t>(value)); break;
    case QBATOM_UINT32: put(static_cast<uint32_t>(value)); break;
    case QBATOM_INT64: put(value); break;
    case QBATOM_UINT64: put(static_cast<uint64_t>(value)); break;
    case QBATOM_FLOAT32: put(static_cast<float>(value)); break;
    case QBATOM_FLOAT64: put(static_cast<double>(value)); break;
    // Types without a case, the 8-bit ones among them, become INT32; type changes along with the
    // bytes so that the two agree in SetProp.
    default: type = QBATOM_INT32, put(static_cast<int32_t>(value)); break;
  }
  set->SetProp(type, 0, AtomFromName(key.name), b, size);
}

// The data goes to the index that CB_ADDSTRING returns, which in a sorted list need not be the
// last one. A negative result means that nothing was added.
LRESULT AddEntry(HWND combo, const std::u16string& text, LPARAM data) {
  const LRESULT at = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  if (at >= 0) SendMessageW(combo, CB_SETITEMDATA, static_cast<WPARAM>(at), data);
  return at;
}

}  // namespace

// The row number is the item data of the audio list and links OnInit to SaveSettings. The default
// values, 56000 bit/s at 44100 Hz with one channel, match row 9, counted from 0.
const CFlvEncodeSettingsDlg::AudioRow CFlvEncodeSettingsDlg::kAudio[kAudioRows] = {
    {8, 11025, 1},   {16, 11025, 1},  {24, 22050, 1},  {32, 22050, 1},  {40, 22050, 1},  {40, 22050, 2},
    {48, 22050, 1},  {48, 22050, 2},  {56, 22050, 2},  {56, 44100, 1},  {64, 22050, 2},  {64, 44100, 1},
    {96, 44100, 1},  {96, 44100, 2},  {128, 44100, 1}, {128, 44100, 2}, {160, 44100, 1}, {160, 44100, 2},
    {192, 44100, 1}, {192, 44100, 2}, {224, 44100, 2}, {256, 44100, 2}, {320, 44100, 2}};

CFlvEncodeSettingsDlg::~CFlvEncodeSettingsDlg() {
  if (settings_) settings_->Release();
}

void CFlvEncodeSettingsDlg::BindSettings(IQBPropertySet* settings) {
  // AddRef comes before Release so that binding the same set again cannot destroy it in between.
  if (settings) settings->AddRef();
  if (settings_) settings_->Release();
  settings_ = settings;
}

INT_PTR CFlvEncodeSettingsDlg::OnInit() {
  Center();
  Enable(kBitRate, true);
  Enable(kAudioList, true);
  SetItemText(kBitRate, Num(ReadKey(settings_, kVideoBitrate) / 1000));
  HWND audio = Item(kAudioList);
  SendMessageW(audio, CB_RESETCONTENT, 0, 0);
  const std::u16string kbps = PubString(kKbps), khz = PubString(kKhz), mono = PubString(kMono),
                       stereo = PubString(kStereo);
  const int64_t rate = ReadKey(settings_, kAudioBitrate) / 1000, hz = ReadKey(settings_, kSamples),
                channels = ReadKey(settings_, kChannels);
  int chosen = 0;
  for (int row = 0; row < kAudioRows; ++row) {
    const AudioRow& r = kAudio[row];
    AddEntry(audio,
             u" " + Num(r.kbps) + u" " + kbps + u",  " + Num(r.hz / 1000) + u" " + khz + u",  " +
                 (r.channels == 1 ? mono : stereo),
             row);
    // Rate, frequency and channels must all match the row exactly; otherwise row 0 stays chosen.
    if (r.kbps == rate && r.hz == hz && r.channels == channels && chosen == 0) chosen = row;
  }
  SendMessageW(audio, CB_SETCURSEL, static_cast<WPARAM>(chosen), 0);
  const int64_t fps = ReadKey(settings_, kFramerate);
  SetItemText(kFrameRate, Num(fps));
  SetItemText(kWidth, Num(ReadKey(settings_, kVideoWidth)));
  SetItemText(kHeight, Num(ReadKey(settings_, kVideoHeight)));
  HWND window = Item(kWindow);
  SendMessageW(window, CB_RESETCONTENT, 0, 0);
  const int64_t windowValue = ReadKey(settings_, kDatarateWindow);
  chosen = 0;
  for (int i = 0; i < 5; ++i) {
    AddEntry(window, PubString(kWindowText + i), kWindows[i]);
    if (kWindows[i] == windowValue && chosen == 0) chosen = i;
  }
  SendMessageW(window, CB_SETCURSEL, static_cast<WPARAM>(chosen), 0);
  HWND keys = Item(kKeyFrames);
  SendMessageW(keys, CB_RESETCONTENT, 0, 0);
  const std::u16string seconds = PubString(kSeconds);
  const int64_t keyframes = ReadKey(settings_, kKeyframes);
  chosen = -1;
  for (int i = 0; i < 10; ++i) {
    AddEntry(keys, Num(i + 1) + u", " + seconds, i);
    // The set keeps the interval in frames while the list offers 1 to 10 seconds: 150 frames at 30
    // per second match i = 4, the entry for 5. Without a match the first entry is selected.
    if ((i + 1) * fps == keyframes && chosen < 0) chosen = i;
  }
  SendMessageW(keys, CB_SETCURSEL, static_cast<WPARAM>(chosen < 0 ? 0 : chosen), 0);
  HWND quality = Item(kQuality);
  SendMessageW(quality, CB_RESETCONTENT, 0, 0);
  const int64_t qualityValue = ReadKey(settings_, kVideoQuality);
  chosen = 0;
  for (int i = 0; i < 5; ++i) {
    AddEntry(quality, PubString(kQualityText + i), i);
    if (i == qualityValue) chosen = i;
  }
  SendMessageW(quality, CB_SETCURSEL, static_cast<WPARAM>(chosen), 0);
  return TRUE;
}

void CFlvEncodeSettingsDlg::ChooseFrameSize() {
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  for (int i = 0; i < 4; ++i) {
    const std::u16string text = Num(kPresets[i].width) + u" x " + Num(kPresets[i].height);
    AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(i + 1), text.c_str());
  }
  RECT r{};
  GetWindowRect(Item(kSizeMenu), &r);
  // TPM_RETURNCMD makes the call return the chosen id, or 0 when the menu is dismissed; the ids
  // therefore start at 1, and the preset is at command - 1. Only the edit fields change here.
  const BOOL command = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_LEFTALIGN, r.left, r.top, 0, hwnd_, nullptr);
  DestroyMenu(menu);
  if (command >= 1 && command <= 4) {
    SetItemText(kWidth, Num(kPresets[command - 1].width));
    SetItemText(kHeight, Num(kPresets[command - 1].height));
  }
}

// Returns the control id of the first field out of range, in the order tested, or 0 when the four
// fields pass. The bit rate is multiplied in 64 bits because a typed 3000000 times 1000 does not
// fit into 32.
int CFlvEncodeSettingsDlg::CheckValues() const {
  const int32_t fps = PubAtoi(ItemText(kFrameRate, kReadChars));
  if (fps < 1 || fps > 100) return kFrameRate;
  if (PubAtoi(ItemText(kWidth, kReadChars)) < 16) return kWidth;
  if (PubAtoi(ItemText(kHeight, kReadChars)) < 16) return kHeight;
  if (int64_t(PubAtoi(ItemText(kBitRate, kReadChars))) * 1000 <= 0) return kBitRate;
  return 0;
}

// Does nothing for a command other than IDOK, so callers can pass either button. It checks no
// ranges itself; a caller that needs them runs CheckValues first.
void CFlvEncodeSettingsDlg::SaveSettings(int commandId) {
  if (commandId != IDOK || !hwnd_) return;
  WriteKey(settings_, kVideoBitrate, int64_t(PubAtoi(ItemText(kBitRate, kReadChars))) * 1000);
  const int32_t fps = PubAtoi(ItemText(kFrameRate, kReadChars));
  WriteKey(settings_, kFramerate, fps);
  WriteKey(settings_, kVideoWidth, PubAtoi(ItemText(kWidth, kReadChars)));
  WriteKey(settings_, kVideoHeight, PubAtoi(ItemText(kHeight, kReadChars)));
  const LRESULT audio = SendDlgItemMessageW(hwnd_, kAudioList, CB_GETCURSEL, 0, 0);
  if (audio >= 0) {
    // The item data, not the position, names the table row. With no selection the index is
    // negative and the three audio keys stay as they were; otherwise they are written together,
    // since a row is one combination.
    const LRESULT row = SendDlgItemMessageW(hwnd_, kAudioList, CB_GETITEMDATA, static_cast<WPARAM>(audio), 0);
    if (row >= 0 && row < kAudioRows) {
      WriteKey(settings_, kAudioBitrate, int64_t(kAudio[row].kbps) * 1000);
      WriteKey(settings_, kSamples, kAudio[row].hz);
      WriteKey(settings_, kChannels, kAudio[row].channels);
    }
  }
  const LRESULT window = SendDlgItemMessageW(hwnd_, kWindow, CB_GETCURSEL, 0, 0);
  if (window >= 0 && window < 5) WriteKey(settings_, kDatarateWindow, kWindows[window]);
  const LRESULT keys = SendDlgItemMessageW(hwnd_, kKeyFrames, CB_GETCURSEL, 0, 0);
  // Converts seconds back to frames with the frame rate read above: index 4 at 25 per second
  // stores 5 x 25 = 125.
  if (keys >= 0) WriteKey(settings_, kKeyframes, (int64_t(keys) + 1) * fps);
  const LRESULT quality = SendDlgItemMessageW(hwnd_, kQuality, CB_GETCURSEL, 0, 0);
  if (quality >= 0) WriteKey(settings_, kVideoQuality, quality);
}

bool CFlvEncodeSettingsDlg::OnCommand(int id, int code) {
  if (id == kSizeMenu && code == BN_CLICKED) {
    ChooseFrameSize();
    return true;
  }
  if ((id == IDOK || id == IDCANCEL) && code == BN_CLICKED) {
    SaveSettings(id);
    return true;
  }
  return false;
}

// Puts the pane where the placeholder control sits, keeping the pane's own size and z-order, and
// hides the placeholder. Without a placeholder the pane is shown where it is; without a pane
// nothing happens.
void PubPlacePane(HWND host, HWND pane, int placeholder) {
  HWND place = GetDlgItem(host, placeholder);
  if (!pane) return;
  if (place) {
    RECT r{};
    GetWindowRect(place, &r);
    // GetWindowRect gives screen coordinates, but a child window is placed in its parent's client
    // coordinates; the count 2 converts both corners.
    MapWindowPoints(nullptr, host, reinterpret_cast<POINT*>(&r), 2);
    SetWindowPos(pane, nullptr, r.left, r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ShowWindow(place, SW_HIDE);
  }
  ShowWindow(pane, SW_SHOW);
}

// ---- The custom FLV profile dialog --------------------------------------------

INT_PTR CCustomFlvDlg::OnInit() {
  CWindow(hwnd_).CenterWindow(GetDesktopWindow());
  PubPlacePane(hwnd_, pane_.CreatePane(hwnd_), 14773);
  return TRUE;
}

bool CCustomFlvDlg::OnCommand(int id, int code) {
  if (code != BN_CLICKED) return false;
  if (id == IDOK) {
    // Values the encoder cannot take (a frame rate of 0 divides) are refused here.
    if (const int bad = pane_.CheckValues()) {
      // The dialog stays open with the focus on the refused field, and nothing has been saved yet.
      MessageBeep(0);
      if (HWND c = GetDlgItem(pane_.Window(), bad)) SetFocus(c);
      return true;
    }
  }
  if (id == IDOK || id == IDCANCEL) {
    // Saving reads the controls, so it comes before End closes the dialog. Cancel passes through
    // here too, and SaveSettings ignores it.
    pane_.SaveSettings(id);
    End(id);
    return true;
  }
  if (id == IDHELP) {
    PubOpenHelpTopic(u"ID_HELP_CUSTOMFLV");
    return true;
  }
  return false;
}
