/*
 * Carries the encoding settings between an EncodingSettings object and the page's controls, and
 * keeps dependent controls in step. A loading exchange prepares the combos once and then calls
 * LoadSettings, which ends by running the same handlers that user commands reach through
 * OnCommand; a saving exchange runs StoreSettings and then validates. Combo positions serve as
 * indexes into the tables below, so tables and combo entries must keep the same order. The loading
 * flag holds back notices to the owner while controls are filled, and rewriting stops the width
 * and height boxes from answering each other without end.
 */
#include "flvlib/ui/EncodingOptionsPane.h"

#include <cmath>

#include "flvlib/core/ResourceScope.h"
#include "flvlib/ui/FullParametersPane.h"
#include "flvlib/ui/NumberFormats.h"

namespace FLVCore {
namespace {

// The whole rate sits in the upper 16 bits: 0x180000 is 24 << 16. Positions follow the frame rate
// combo, not counting the extra first entry it may have.
constexpr uint32_t kFrameRates[] = {0, 0xA0000, 0xC0000, 0xF0000, 0x180000, 0x190000, 0x1E0000};
// The bitrate in bits per second and the mono flag stored with it, in the order of the audio rate
// combo.
constexpr struct {
  uint32_t bitrate;
  uint8_t mono;
} kAudioRates[] = {{16000, 1},  {32000, 1},  {48000, 1},  {64000, 1},  {80000, 0},
                   {96000, 0},  {128000, 0}, {160000, 0}, {192000, 0}, {256000, 0}};
// Bitrates of quality entries 0 to 2; entry 3 leaves the bitrate to the edit box.
constexpr uint32_t kQualities[] = {150000, 400000, 700000};
// The mode flag under which codec entry 1 is taken out while the page is shown.
constexpr uint32_t kNoVp6 = 0x10;

// The text of codec entry 1 while it is taken out of the combo (one for all panes).
std::u16string gSavedCodecEntry;

// A box from which no number is read counts as 0.
uint32_t ReadEdit(CWnd& edit) {
  uint32_t v = 0;
  ReadNumber(edit, v, false);
  return v;
}

}  // namespace

// The crop is summed in 64 bits so that two large values cannot wrap. A width of 640 with 20
// cropped on each side gives 600; a crop as wide as the picture, or no source, gives 0, which
// callers test before dividing.
uint32_t CEncodingOptionsPane::CroppedWidth() const {
  Source* s = encoder.GetSource();
  if (!s) return 0;
  const uint64_t crop = uint64_t(settings->cropRight) + settings->cropLeft;
  return crop >= s->GetWidth() ? 0 : uint32_t(s->GetWidth() - crop);
}

uint32_t CEncodingOptionsPane::CroppedHeight() const {
  Source* s = encoder.GetSource();
  if (!s) return 0;
  const uint64_t crop = uint64_t(settings->cropBottom) + settings->cropTop;
  return crop >= s->GetHeight() ? 0 : uint32_t(s->GetHeight() - crop);
}

// Falls back to 1.0 without a source or with nothing left of the height, so there is no division
// by zero.
double CEncodingOptionsPane::Aspect() const {
  if (!encoder.GetSource()) return 1.0;
  const uint32_t h = CroppedHeight();
  return h ? double(CroppedWidth()) / double(h) : 1.0;
}

void CEncodingOptionsPane::DoDataExchange(CDataExchange* dx) {
  DDX_Control(dx, kLockAspect, lockAspect);
  DDX_Control(dx, kEncodeAudio, encodeAudio);
  DDX_Control(dx, kAudioCodec, audioCodec);
  DDX_Control(dx, kAudioRate, audioRate);
  DDX_Control(dx, kFrameRate, frameRate);
  DDX_Control(dx, kKeyPlacement, keyPlacement);
  DDX_Control(dx, kAlpha, alpha);
  DDX_Control(dx, kEncodeVideo, encodeVideo);
  DDX_Control(dx, kCodec, codec);
  DDX_Control(dx, kUnit, unit);
  DDX_Control(dx, kQuality, quality);
  DDX_Control(dx, kResize, resize);
  // Exchanges run repeatedly, but a control may be subclassed only once.
  if (!keyInterval.m_hWnd) {
    keyInterval.SubclassDlgItem(kKeyInterval, this);
    bitrate.SubclassDlgItem(kBitrate, this);
    height.SubclassDlgItem(kHeight, this);
    width.SubclassDlgItem(kWidth, this);
  }
  if (dx->m_bSaveAndValidate) {
    // Settings are written before they are checked, so a failed exchange has already changed them.
    StoreSettings();
    if ((!settings->encodeAudio && !settings->encodeVideo) || (settings->encodeVideo && settings->videoBitrate == 0))
      dx->Fail();
    return;
  }
  if (firstLoad) {
    firstLoad = false;
    if (encoder.GetTarvoFrameRate() != 0) {
      offered = true;
    } else {
      // The combo's first entry stands for the encoder's own rate. Without such a rate it is
      // removed, and offered tells later code whether positions are shifted by one.
      frameRate.DeleteString(0);
      offered = false;
    }
    // The text must be read while the entry is still in the combo, as OnMessage removes it and
    // needs the text to put it back.
    if (encoder.GetEncodeModeFlags() & kNoVp6) gSavedCodecEntry = codec.GetLBText(1);
    // Four digits limit the bitrate box to 9999, so the later multiplication by 1000 fits in 32
    // bits.
    keyInterval.SetLimitText(4);
    bitrate.SetLimitText(4);
    width.SetLimitText(4);
    height.SetLimitText(4);
  }
  initialised = true;
  if (settings) LoadSettings();
}

void CEncodingOptionsPane::LoadSettings() {
  loading = true;
  Source* source = encoder.GetSource();
  const bool hasAudio = !source || SourceHasStream(source, 0);
  const bool hasVideo = !source || SourceHasStream(source, 1);
  EncodingSettings& s = *settings;
  const uint32_t tarvo = encoder.GetTarvoFrameRate();
  const int offset = offered ? 1 : 0;
  // The encoder's own rate is tried before the table. A rate of 25 matches 0x190000 in both, and
  // entry 0 wins.
  if (tarvo != 0 && offered && s.frameRate == (tarvo << 16)) {
    Select(kFrameRate, 0);
  } else {
    int entry = -1;
    for (int i = 0; i < 7; ++i)
      if (kFrameRates[i] == s.frameRate) entry = i;
    if (entry >= 0) {
      Select(kFrameRate, entry + offset);
    } else {
      // A rate outside the table is shown as text with no entry selected, the state in which
      // StoreSettings reads the text back.
      Select(kFrameRate, -1);
      WriteNumber(frameRate, s.frameRate, true);
    }
  }
  if (s.keyFrameInterval != 0) {
    WriteNumber(keyInterval, s.keyFrameInterval, false);
    Select(kKeyPlacement, 1);
  } else {
    keyInterval.SetWindowText(u"");
    keyInterval.EnableWindow(FALSE);
    Select(kKeyPlacement, 0);
  }
  // 700000 selects entry 2; 500000 matches no preset, selects entry 3 and shows 500 in the box.
  int q = 3;
  for (int i = 0; i < 3; ++i)
    if (s.videoBitrate == kQualities[i]) q = i;
  Select(kQuality, q);
  WriteNumber(bitrate, s.videoBitrate / 1000, false);
  Select(kAudioCodec, 0);
  int a = -1;
  for (int i = 0; i < 10; ++i)
    if (kAudioRates[i].bitrate == s.audioBitrate) a = i;
  if (a >= 0) {
    Select(kAudioRate, a);
    // Loading also writes to the settings: mono is made to agree with the selected entry. An
    // unlisted bitrate shows entry 5, and the stored bitrate changes only at the next
    // StoreSettings.
    s.mono = kAudioRates[a].mono;
  } else {
    Select(kAudioRate, 5);
    s.mono = 0;
  }
  // One size alone is enough to turn resizing on. The missing one shows as 100 in percent, or as
  // an empty box, which reads back as 0.
  if (s.width != 0 || s.height != 0) {
    resize.SetCheck(BST_CHECKED);
    if (s.width) WriteNumber(width, s.width, false);
    else if (s.sizeInPercent) width.SetWindowText(u"100");
    else width.SetWindowText(u"");
    if (s.height) WriteNumber(height, s.height, false);
    else if (s.sizeInPercent) height.SetWindowText(u"100");
    else height.SetWindowText(u"");
    Select(kUnit, s.sizeInPercent ? 1 : 0);
  } else {
    resize.SetCheck(BST_UNCHECKED);
    Select(kUnit, 0);
  }
  Select(kCodec, int(s.videoCodec));
  // A stream the source lacks is shown unchecked, so the next StoreSettings turns it off in the
  // settings too.
  encodeVideo.SetCheck(s.encodeVideo && hasVideo ? BST_CHECKED : BST_UNCHECKED);
  encodeVideo.EnableWindow(hasVideo);
  encodeAudio.SetCheck(s.encodeAudio && hasAudio ? BST_CHECKED : BST_UNCHECKED);
  encodeAudio.EnableWindow(hasAudio);
  if (source || s.sizeInPercent) {
    lockAspect.SetCheck(s.lockAspect ? BST_CHECKED : BST_UNCHECKED);
  } else {
    lockAspect.SetCheck(BST_UNCHECKED);
    lockAspect.EnableWindow(FALSE);
  }
  alpha.SetCheck(s.encodeAlpha ? BST_CHECKED : BST_UNCHECKED);
  alpha.EnableWindow(s.videoCodec == 1);
  // Run last, since the handlers read the checks and selections set above to enable controls. As
  // loading is still true, they do not notify the owner.
  OnEncodeAudio();
  OnEncodeVideo();
  loading = false;
}

void CEncodingOptionsPane::StoreSettings() {
  EncodingSettings& s = *settings;
  const int offset = offered ? 1 : 0;
  const int rate = Selection(kFrameRate);
  // With the extra entry present, selection 6 means table index 5, 0x190000. No selection gives a
  // negative index and falls through to the typed text.
  if (offered && rate == 0) {
    s.frameRate = encoder.GetTarvoFrameRate() << 16;
  } else if (rate - offset >= 0 && rate - offset <= 6) {
    s.frameRate = kFrameRates[rate - offset];
  } else {
    ReadNumber(frameRate, s.frameRate, true);
  }
  const int placement = Selection(kKeyPlacement);
  // Any other selection leaves the stored interval as it was.
  if (placement == 0) s.keyFrameInterval = 0;
  else if (placement == 1) s.keyFrameInterval = ReadEdit(keyInterval);
  // The box holds thousands, so a stored 450500 is shown as 450 and saved as 450000.
  s.videoBitrate = ReadEdit(bitrate) * 1000;
  const int a = Selection(kAudioRate);
  if (a >= 0 && a <= 9) {
    s.audioBitrate = kAudioRates[a].bitrate;
    s.mono = kAudioRates[a].mono;
  }
  if (Checked(kResize)) {
    s.sizeInPercent = Selection(kUnit) != 0;
    s.width = ReadEdit(width);
    s.height = ReadEdit(height);
  } else {
    s.width = 0;
    s.height = 0;
  }
  const int c = Selection(kCodec);
  s.videoCodec = c < 0 ? 0 : uint32_t(c);
  s.encodeVideo = Checked(kEncodeVideo);
  s.encodeAudio = Checked(kEncodeAudio);
  s.lockAspect = Checked(kLockAspect);
  // Alpha is kept only with codec 1, even if its disabled box is still checked.
  s.encodeAlpha = s.videoCodec == 1 && Checked(kAlpha) ? 1 : 0;
}

void CEncodingOptionsPane::Changed() {
  if (!loading && owner) owner->SettingsChanged();
}

void CEncodingOptionsPane::OnEncodeVideo() {
  const bool on = Checked(kEncodeVideo);
  for (int id : {11202, int(kCodec), 11208, 11215, int(kFrameRate), int(kKeyPlacement), 11209, 11203, int(kQuality),
                 int(kResize)})
    Enable(id, on);
  // The four handlers each call Changed, so loading is raised to leave a single notice at the end.
  // The old value is restored rather than cleared because LoadSettings calls this with loading
  // already true.
  const bool was = loading;
  loading = true;
  OnKeyPlacement();
  OnCodec();
  OnQuality();
  OnResize();
  loading = was;
  Changed();
}

void CEncodingOptionsPane::OnEncodeAudio() {
  const bool on = Checked(kEncodeAudio);
  for (int id : {int(kAudioRate), 11212, 11213, 11214}) Enable(id, on);
  Changed();
}

void CEncodingOptionsPane::OnCodec() {
  Enable(kAlpha, Selection(kCodec) == 1 && Checked(kEncodeVideo));
  Changed();
}

void CEncodingOptionsPane::OnQuality() {
  const int q = Selection(kQuality);
  // A preset overwrites the bitrate box and locks it: entry 1 writes 400. The last entry keeps the
  // number and unlocks the box while video is on.
  if (q >= 0 && q <= 2) {
    WriteNumber(bitrate, kQualities[q] / 1000, false);
    for (int id : {int(kBitrate), 11204, 11205}) Enable(id, false);
  } else {
    for (int id : {int(kBitrate), 11204, 11205}) Enable(id, Checked(kEncodeVideo));
  }
  Changed();
}

void CEncodingOptionsPane::OnKeyPlacement() {
  const int p = Selection(kKeyPlacement);
  if (p == 1) {
    for (int id : {int(kKeyInterval), 11210, 11211}) Enable(id, Checked(kEncodeVideo));
  } else if (p == 0 || p == 2) {
    // The interval is wiped here, so going back to entry 1 starts with an empty box.
    keyInterval.SetWindowText(u"");
    for (int id : {int(kKeyInterval), 11210, 11211}) Enable(id, false);
  }
  Changed();
}

void CEncodingOptionsPane::OnResize() {
  const bool on = Checked(kEncodeVideo) && Checked(kResize);
  for (int id : {11206, 11207, int(kWidth), int(kHeight), int(kUnit)}) Enable(id, on);
  // Without a source there is no picture ratio to keep, so the lock is offered only for
  // percentages.
  Enable(kLockAspect, on && (encoder.GetSource() || Selection(kUnit) == 1));
  Changed();
}

void CEncodingOptionsPane::OnLockAspect() {
  if (Checked(kLockAspect)) {
    const uint32_t w = ReadEdit(width), h = ReadEdit(height);
    if (Selection(kUnit) == 1) {
      if (w != h) {
        width.SetWindowText(u"100");
        height.SetWindowText(u"100");
      }
    } else if (encoder.GetSource()) {
      // A zero height gives an infinite ratio, which never matches. For a 640 by 480 source, 320
      // by 240 stays as typed, while 320 by 200 (1.6 against 1.33) is replaced by the cropped
      // size.
      const double ratio = h ? double(w) / double(h) : HUGE_VAL;
      if (std::fabs(ratio - Aspect()) > 0.01) {
        WriteNumber(width, CroppedWidth(), false);
        WriteNumber(height, CroppedHeight(), false);
      }
    }
  }
  Changed();
}

void CEncodingOptionsPane::OnUnit() {
  const bool percent = Selection(kUnit) == 1;
  if (!encoder.GetSource() && !percent) {
    lockAspect.SetCheck(BST_UNCHECKED);
    Enable(kLockAspect, false);
  } else {
    Enable(kLockAspect, true);
  }
  // Converts a number to the newly chosen unit. With a size of 640, 320 becomes 50 percent and 50
  // percent becomes 320 again; 0 becomes 100 or the full size. Callers make sure that size is not
  // 0, as it is a divisor.
  const auto convert = [&](CWnd& edit, uint32_t size) {
    const uint32_t v = ReadEdit(edit);
    uint32_t out;
    if (v == 0) out = percent ? 100 : size;
    else out = percent ? uint32_t(uint64_t(v) * 100 / size) : uint32_t(uint64_t(size) * v / 100);
    WriteNumber(edit, out, false);
  };
  const uint32_t ch = CroppedHeight(), cw = CroppedWidth();
  if (ch) convert(height, ch);
  // With the lock on, the width is left to OnSizeEdited, which derives it when the height box
  // reports its change.
  if (cw && !Checked(kLockAspect)) convert(width, cw);
  Changed();
}

void CEncodingOptionsPane::OnSizeEdited(bool editedHeight) {
  // Writing the other box raises its own EN_CHANGE, which would come back here and overwrite the
  // box being typed in.
  if (rewriting) return;
  rewriting = true;
  CWnd& edited = editedHeight ? static_cast<CWnd&>(height) : static_cast<CWnd&>(width);
  CWnd& other = editedHeight ? static_cast<CWnd&>(width) : static_cast<CWnd&>(height);
  const bool percent = Selection(kUnit) == 1;
  const bool lock = Checked(kLockAspect);
  uint32_t e = ReadEdit(edited);
  if (encoder.GetSource() && CroppedWidth() && CroppedHeight()) {
    const uint32_t se = editedHeight ? CroppedHeight() : CroppedWidth();
    const uint32_t so = editedHeight ? CroppedWidth() : CroppedHeight();
    const double r = double(so) / double(se);
    // Percentages are turned into pixels, scaled by the ratio and turned back. For 640 by 480 with
    // the lock on, a width of 50 gives 320, then a height of 240, then 50 percent; in pixels, a
    // width of 320 gives 240.
    if (percent) e = uint32_t(uint64_t(se) * e / 100);
    if (lock) {
      uint32_t o = uint32_t(r * double(e));
      if (percent) o = uint32_t(uint64_t(o) * 100 / so);
      if (o) WriteNumber(other, o, false);
      else other.SetWindowText(u"");
    }
  } else if (!encoder.GetSource() && lock) {
    // With no picture size known, the same number goes into both boxes.
    WriteNumber(other, e, false);
  }
  rewriting = false;
}

BOOL CEncodingOptionsPane::OnCommand(WPARAM wParam, LPARAM) {
  const int id = LOWORD(wParam), code = HIWORD(wParam);
  if (code == BN_CLICKED) {
    switch (id) {
      case kEncodeVideo: OnEncodeVideo(); return TRUE;
      case kEncodeAudio: OnEncodeAudio(); return TRUE;
      case kResize: OnResize(); return TRUE;
      case kLockAspect: OnLockAspect(); return TRUE;
      case kAlpha: Changed(); return TRUE;
      default: return FALSE;
    }
  }
  if (code == CBN_SELCHANGE) {
    switch (id) {
      case kCodec: OnCodec(); return TRUE;
      case kQuality: OnQuality(); return TRUE;
      case kKeyPlacement: OnKeyPlacement(); return TRUE;
      case kUnit: OnUnit(); return TRUE;
      case kAudioRate:
      case kFrameRate: Changed(); return TRUE;
      default: return FALSE;
    }
  }
  // Edit boxes also send this when the program sets their text, so these handlers rely on the
  // loading and rewriting flags.
  if (code == EN_CHANGE) {
    switch (id) {
      case kHeight: OnSizeEdited(true); return TRUE;
      case kWidth: OnSizeEdited(false); return TRUE;
      case kKeyInterval: Changed(); return TRUE;
      default: return FALSE;
    }
  }
  return FALSE;
}

BOOL CEncodingOptionsPane::OnMessage(UINT msg, WPARAM wParam, LPARAM, LRESULT*) {
  // Removes the codec entry when the page is shown and puts it back when it is hidden. Comparing
  // the text at position 1 keeps a repeated message from deleting another entry or inserting a
  // second copy.
  if (msg == WM_SHOWWINDOW && (encoder.GetEncodeModeFlags() & kNoVp6) && codec.m_hWnd) {
    ResourceScope scope;
    if (wParam) {
      if (codec.GetCount() > 1 && codec.GetLBText(1) == gSavedCodecEntry) codec.DeleteString(1);
    } else if (!gSavedCodecEntry.empty() && codec.GetLBText(1) != gSavedCodecEntry) {
      codec.InsertString(1, gSavedCodecEntry);
    }
  }
  return FALSE;
}

}  // namespace FLVCore
