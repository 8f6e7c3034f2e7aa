/*
 * Loads a Windows Media profile into five controls and writes the edited values back into its
 * streams. OnInit fills the size list, loads the profile, has ReadProfile copy stream values into
 * the fields, builds the audio list and takes a snapshot of the starting state. Edits to the total
 * refill the audio list, because the total decides which formats fit. ApplyProfile reads the
 * controls again, compares them with the snapshot and changes the streams of the shared profile_
 * object before the profile manager saves it. All of this depends on loaded_, which is set only
 * after a successful read.
 */
#include "studio/publishing/CustomProfileDlg.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "platform/win32/WideChar.h"
#include "studio/properties/PropertySet.h"
#include "studio/publishing/ProfileManager.h"
#include "studio/publishing/PublishHost.h"

namespace {

constexpr int kTotal = 14048, kAudio = 14046, kSize = 14047, kFrameRate = 14049, kQuality = 14051;
constexpr UINT kKbps = 14215, kKhz = 14217, kMono = 14218, kStereo = 14219, kMsgFrameRate = 14224,
               kMsgCaption = 14225;
constexpr int32_t kSizes[3][2] = {{160, 120}, {320, 240}, {640, 480}};
constexpr WORD kWma2 = 353;

std::u16string Num(int64_t v) { return Utf8ToUtf16(std::to_string(v)); }

// Gives writable access to the video header and null for a stream without one, so the result also
// serves as the test for a video stream.
VIDEOINFOHEADER* MutableVideoInfo(WMStreamConfig& stream) {
  return stream.VideoInfo() ? reinterpret_cast<VIDEOINFOHEADER*>(stream.mediaType.Format()) : nullptr;
}

}  // namespace

CCustomProfileDlg::~CCustomProfileDlg() {
  if (live_) live_->Release();
}

void CCustomProfileDlg::SetContext(IQBPropertySet* live, CProfileManager* profiles) {
  // The new reference is taken before the old one is dropped, so passing the object already held
  // cannot release its last reference in between.
  if (live) live->AddRef();
  if (live_) live_->Release();
  live_ = live;
  profiles_ = profiles;
}

INT_PTR CCustomProfileDlg::OnInit() {
  HWND sizes = Item(kSize);
  // The entries go in before ReadProfile runs, because it selects one by position; their order
  // must match kSizes, which ApplyProfile indexes with the selection.
  for (const auto& s : kSizes)
    SendMessageW(sizes, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>((Num(s[0]) + u"x" + Num(s[1])).c_str()));
  SendDlgItemMessageW(hwnd_, kQuality, TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
  // On this early return loaded_ stays false, so OK only cancels and the audio and total handlers
  // do nothing.
  if (!profiles_ || FAILED(profiles_->LoadWMCustomProfile(&profile_)) || !profile_) return 0;
  if (FAILED(ReadProfile())) return 0;
  loaded_ = true;
  EnumerateAudioFormats();
  FillAudioList();
  SendDlgItemMessageW(hwnd_, kAudio, CB_SETCURSEL, static_cast<WPARAM>(preselected_), 0);
  // The snapshot that ApplyProfile compares against. It is taken after the selections are made,
  // and the audio and size values are list positions, with -1 for no selection.
  initialFps_ = fps_;
  initialTotal_ = total_;
  initialQuality_ = quality_;
  initialAudio_ = preselected_;
  initialSize_ = static_cast<int32_t>(SendMessageW(sizes, CB_GETCURSEL, 0, 0));
  MakeTooltips({kTotal, kAudio, kSize, kFrameRate, kQuality});
  Center();
  SetItemText(kFrameRate, Num(fps_));
  // total_ already holds this number, so a change notification raised by filling the box finds
  // nothing new and does not rebuild the audio list.
  SetItemText(kTotal, Num(total_));
  return TRUE;
}

// Walks the streams once, telling video from audio by which format header is present; with several
// streams of one kind, the last one's values remain.
HRESULT CCustomProfileDlg::ReadProfile() {
  uint32_t videoBitrate = 0;
  for (const WMStreamConfig& stream : profile_->streams) {
    if (const VIDEOINFOHEADER* vih = stream.VideoInfo()) {
      quality_ = static_cast<int32_t>(stream.quality);
      SendDlgItemMessageW(hwnd_, kQuality, TBM_SETPOS, TRUE, quality_);
      const int32_t width = vih->bmiHeader.biWidth;
      // The width alone picks the entry. Any other width gives -1, which clears the selection and
      // later makes ApplyProfile keep the stream's own size.
      const int entry = width == 160 ? 0 : width == 320 ? 1 : width == 640 ? 2 : -1;
      SendDlgItemMessageW(hwnd_, kSize, CB_SETCURSEL, static_cast<WPARAM>(entry), 0);
      // The frame time is in units of 100 ns and is the divisor below, so zero or less is refused
      // here; 400000 gives 25 frames per second.
      if (vih->AvgTimePerFrame <= 0) return E_FAIL;
      fps_ = static_cast<int32_t>(10000000 / vih->AvgTimePerFrame);
      videoBitrate = vih->dwBitRate;
    } else if (const WAVEFORMATEX* wave = stream.WaveFormat()) {
      audioBitrate_ = stream.bitrate;
      audioRate_ = static_cast<int32_t>(wave->nSamplesPerSec);
      audioChannels_ = wave->nChannels;
    }
  }
  // Summed in 64 bits so that two large rates cannot wrap. Audio at 64000 and video at 186000
  // bit/s give a total of 250.
  total_ = static_cast<int32_t>((uint64_t(audioBitrate_) + videoBitrate) / 1000);
  return S_OK;
}

// Builds formats_ sorted by rate, then sample rate, then channels. Without a profile manager the
// list stays empty.
void CCustomProfileDlg::EnumerateAudioFormats() {
  formats_.clear();
  std::unique_ptr<WMProfileManager> manager = WMCreateProfileManager();
  if (!manager) return;
  for (const WMCodecFormat& f : manager->GetCodecFormats()) {
    if (f.wave.wFormatTag != kWma2) continue;
    AudioInfo info;
    // Whole units, rounded down: 8000 bytes per second become 64 kbit/s, and 44100 Hz becomes 44
    // kHz below.
    info.kbps = f.wave.nAvgBytesPerSec * 8 / 1000;
    info.khz = static_cast<int32_t>(f.wave.nSamplesPerSec / 1000);
    info.channels = f.wave.nChannels;
    info.wave = f.wave;
    if (info.kbps < 3) continue;
    auto key = [](const AudioInfo& a) { return std::make_tuple(a.kbps, a.khz, a.channels); };
    // One search yields both the insertion point that keeps the order and the only place where an
    // equal key can stand. Of formats that share a key, the first one met is kept.
    auto at = std::lower_bound(formats_.begin(), formats_.end(), info,
                               [&key](const AudioInfo& a, const AudioInfo& b) { return key(a) < key(b); });
    if (at != formats_.end() && key(*at) == key(info)) continue;  // the same format again
    formats_.insert(at, info);
  }
}

void CCustomProfileDlg::FillAudioList() {
  HWND list = Item(kAudio);
  SendMessageW(list, CB_RESETCONTENT, 0, 0);
  shown_.clear();
  const std::u16string kbps = PubString(kKbps), khz = PubString(kKhz), mono = PubString(kMono),
                       stereo = PubString(kStereo);
  preselected_ = -1;
  for (size_t i = 0; i < formats_.size(); ++i) {
    const AudioInfo& f = formats_[i];
    // Compared in 64 bits because kbps is unsigned and total_ may be small or negative. With a
    // total of 72 a 64 kbit/s format is left out; with 73 it is listed.
    if (int64_t(f.kbps) >= int64_t(total_) - 8) continue;
    const std::u16string text = Num(f.kbps) + u" " + kbps + u",  " + Num(f.khz) + u" " + khz + u",  " +
                                (f.channels == 1 ? mono : stereo);
    SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    // The profile's values are rounded down the same way as the list's, so 44100 Hz matches an
    // entry of 44. The position is taken before the entry is appended to shown_, so it is this
    // entry's own index.
    if (preselected_ < 0 && f.kbps == audioBitrate_ / 1000 && f.khz == audioRate_ / 1000 &&
        f.channels == audioChannels_)
      preselected_ = static_cast<int32_t>(shown_.size());
    shown_.push_back(static_cast<int>(i));
  }
  // Without a match the second entry is taken, or the only one, or -1 for an empty list.
  if (preselected_ < 0) preselected_ = shown_.size() > 1 ? 1 : shown_.empty() ? -1 : 0;
}

// Each field is stored as soon as its box passes, so a bad total still leaves the new frame rate
// in fps_, while a bad frame rate leaves both fields unchanged.
bool CCustomProfileDlg::ReadEdits() {
  int32_t fps = 0;
  if (!PubReadInteger(ItemText(kFrameRate, 64), &fps) || fps < 1 || fps > 100) {
    MessageBeep(0);
    Focus(kFrameRate);
    return false;
  }
  fps_ = fps;
  int32_t total = 0;
  if (!PubReadInteger(ItemText(kTotal, 64), &total)) {
    MessageBeep(0);
    Focus(kTotal);
    return false;
  }
  total_ = total;
  return true;
}

void CCustomProfileDlg::ApplyProfile() {
  // A profile that could not be loaded is not written.
  if (!loaded_) {
    End(IDCANCEL);
    return;
  }
  quality_ = static_cast<int32_t>(SendDlgItemMessageW(hwnd_, kQuality, TBM_GETPOS, 0, 0));
  // The frame rate is read separately first, because ReadEdits does not tell which box failed. A
  // good rate with a failed read means the total was bad, and ReadEdits has already beeped; a bad
  // rate gets the message box.
  int32_t fps = 0;
  if (!PubReadInteger(ItemText(kFrameRate, 64), &fps)) fps = 0;
  const bool edits = ReadEdits();
  if (!edits && (fps >= 1 && fps <= 100)) return;  // the total is not a number
  if (fps < 1 || fps > 100) {
    Box(kMsgFrameRate, {}, kMsgCaption, 0);
    Focus(kFrameRate);
    return;
  }
  const int32_t audio = static_cast<int32_t>(SendDlgItemMessageW(hwnd_, kAudio, CB_GETCURSEL, 0, 0));
  const int32_t size = static_cast<int32_t>(SendDlgItemMessageW(hwnd_, kSize, CB_GETCURSEL, 0, 0));
  if (fps_ == initialFps_ && total_ == initialTotal_ && quality_ == initialQuality_ && audio == initialAudio_ &&
      size == initialSize_) {
    End(-1);
    return;
  }
  // No audio entry (the total leaves no format below it): the profile's own audio stays.
  const AudioInfo* chosen = audio >= 0 && audio < static_cast<int32_t>(shown_.size()) ? &formats_[shown_[audio]] : nullptr;
  // Starts from the profile's own audio rate, so the video share is also right when no new format
  // is chosen.
  uint32_t audioBytes = 0;
  for (const WMStreamConfig& stream : profile_->streams)
    if (const WAVEFORMATEX* wave = stream.WaveFormat()) audioBytes = wave->nAvgBytesPerSec;
  if (chosen) audioBytes = chosen->wave.nAvgBytesPerSec;
  for (WMStreamConfig& stream : profile_->streams) {
    if (stream.WaveFormat() && chosen) {
      stream.mediaType.SetFormat(&chosen->wave, sizeof(WAVEFORMATEX));
      // Only the bare WAVEFORMATEX is passed on, so its count of extra bytes must be zero.
      reinterpret_cast<WAVEFORMATEX*>(stream.mediaType.Format())->cbSize = 0;
      stream.bitrate = chosen->wave.nAvgBytesPerSec * 8;
    } else if (VIDEOINFOHEADER* vih = MutableVideoInfo(stream)) {
      // A kbit/s is 125 bytes per second. A total of 250 gives 31250 bytes, less 8000 for audio
      // leaves 23250, which is 186000 bit/s.
      vih->dwBitRate = static_cast<uint32_t>((static_cast<uint32_t>(total_) * 125u - audioBytes) * 8u);
      vih->AvgTimePerFrame = 10000000 / fps_;
      // No size entry keeps the stream's own size.
      if (size >= 0 && size < 3) {
        vih->rcSource.right = vih->rcTarget.right = vih->bmiHeader.biWidth = kSizes[size][0];
        vih->rcSource.bottom = vih->rcTarget.bottom = vih->bmiHeader.biHeight = kSizes[size][1];
      }
      stream.quality = static_cast<uint32_t>(quality_);
      stream.bitrate = vih->dwBitRate;
    }
  }
  PubTraceCall("SaveWMCustomProfile", profiles_->SaveWMCustomProfile());
  End(IDOK);
}

bool CCustomProfileDlg::OnCommand(int id, int code) {
  if (id == IDOK && code == BN_CLICKED) {
    ApplyProfile();
    return true;
  }
  if (id == IDHELP && code == BN_CLICKED) {
    PubOpenHelpTopic(u"ID_HELP_CUSTOMWMV");
    return true;
  }
  if (id == kAudio && code == CBN_DROPDOWN && loaded_) {
    // The result is not needed: after a bad entry the list is built from the last accepted total.
    ReadEdits();
    FillAudioList();
    SendDlgItemMessageW(hwnd_, kAudio, CB_SETCURSEL, static_cast<WPARAM>(preselected_), 0);
    return true;
  }
  if (id == kTotal && code == EN_CHANGE && loaded_) {
    const int32_t before = total_;
    int32_t total = 0;
    // Text that is not a number while the user is typing is passed over without the beep and focus
    // change of ReadEdits.
    if (PubReadInteger(ItemText(kTotal, 64), &total) && total != before) {
      total_ = total;
      FillAudioList();
      SendDlgItemMessageW(hwnd_, kAudio, CB_SETCURSEL, static_cast<WPARAM>(preselected_), 0);
    }
    return true;
  }
  return false;
}

bool CCustomProfileDlg::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR* result) {
  if (msg != WM_CTLCOLORSTATIC) return false;
  *result = CtlColor(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam), 14139);
  return *result != 0;
}
