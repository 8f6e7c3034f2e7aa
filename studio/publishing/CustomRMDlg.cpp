#include "studio/publishing/CustomRMDlg.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/win32/WideChar.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/publishing/ProfileManager.h"
#include "studio/publishing/PublishHost.h"

namespace {

constexpr int kConstant = 14272, kVariable = 14273, kByAverage = 14274, kByQuality = 14275, kConstantRate = 14282,
              kAverageRate = 14269, kMaxRate = 14268, kQualityEdit = 14270, kFrameRate = 14271, kVideoCodec = 14276,
              kAudioCodec = 14277, kVideoMode = 14283, kSize = 14278, kHelp = 14000;
constexpr UINT kModeTexts[4] = {14294, 14296, 14295, 14297};
constexpr const char16_t* kSizeTexts[5] = {u"160x120", u"320x240", u"640x480", u"720x480", u"720x576"};
constexpr int32_t kSizes[5][2] = {{160, 120}, {320, 240}, {640, 480}, {720, 480}, {720, 576}};
constexpr UINT kMsgFrameRate = 14224, kMsgCaption = 14225;
constexpr size_t kNameChars = 260;

std::u16string Num(int64_t v) { return Utf8ToUtf16(std::to_string(v)); }

bool Blank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

const CCustomRMDlg::AudioCodec CCustomRMDlg::kAudioCodecs[] = {
    {u"8 Kbps Music - RA8", 8000},          {u"20 Kbps Stereo Music - RA8", 20000},
    {u"32 Kbps Stereo Music - RA8", 32000}, {u"44 Kbps Stereo Music - RA8", 44000},
    {u"64 Kbps Stereo Music - RA8", 64000}, {u"96 Kbps Stereo Music - RA8", 96000},
    {nullptr, 0}};
const char16_t* const CCustomRMDlg::kVideoCodecs[] = {u"RealVideo 10", u"RealVideo 9", u"RealVideo 8", nullptr};

HRESULT ReadRealCustomProfile(const std::u16string& path, RealCustomProfile* out) {
  IQBPropertySet* set = nullptr;
  if (!out || FAILED(CreatePropertySet(&set)) || !set) return E_FAIL;
  HRESULT hr = LoadPropertySetXml(path.c_str(), set);
  RealCustomProfile p;
  if (SUCCEEDED(hr)) {
    // Each key alone: a missing one keeps its default.
    pgetf(set, "Width%i", &p.width);
    pgetf(set, "Height%i", &p.height);
    pgetf(set, "VideoMode%i", &p.videoMode);
    pgetf(set, "AudioMode%i", &p.audioMode);
    pgetf(set, "EncodingMode%i", &p.encodingMode);
    pgetf(set, "AverageBitRate%ui", &p.averageBitRate);
    pgetf(set, "MaxBitRate%ui", &p.maxBitRate);
    pgetf(set, "Quality%i", &p.quality);
    pgetf(set, "MaxFrameRate%d", &p.maxFrameRate);
    pgetf(set, "StartupLatency%d", &p.startupLatency);
    pgetf(set, "KeyFrameInterval%d", &p.keyFrameInterval);
    pgetf(set, "VideoCodec%S", &p.videoCodec);
    pgetf(set, "AudioCodec%S", &p.audioCodec);
    if (p.width < 16 || p.height < 16 || p.width > 4096 || p.height > 4096 || p.encodingMode < 0 ||
        p.encodingMode > 2 || p.videoMode < 0 || p.videoMode > 3 || !std::isfinite(p.maxFrameRate) ||
        p.videoCodec.size() >= kNameChars || p.audioCodec.size() >= kNameChars)
      hr = E_INVALIDARG;
    else
      *out = p;
  }
  set->Release();
  return FAILED(hr) ? hr : S_OK;
}

HRESULT WriteRealCustomProfile(const std::u16string& path, const RealCustomProfile& p) {
  IQBPropertySet* set = nullptr;
  if (FAILED(CreatePropertySet(&set)) || !set) return E_OUTOFMEMORY;
  psetf(set, "Width%i Height%i VideoMode%i AudioMode%i EncodingMode%i", p.width, p.height, p.videoMode, p.audioMode,
        p.encodingMode);
  psetf(set, "AverageBitRate%ui MaxBitRate%ui Quality%i", p.averageBitRate, p.maxBitRate, p.quality);
  psetf(set, "MaxFrameRate%d StartupLatency%d KeyFrameInterval%d", p.maxFrameRate, p.startupLatency,
        p.keyFrameInterval);
  psetf(set, "VideoCodec%S AudioCodec%S", p.videoCodec.c_str(), p.audioCodec.c_str());
  const HRESULT hr = path.size() >= kNameChars ? E_INVALIDARG : SavePropertySetXml(path.c_str(), set);
  set->Release();
  return hr;
}

CCustomRMDlg::~CCustomRMDlg() {
  if (live_) live_->Release();
}

void CCustomRMDlg::SetContext(IQBPropertySet* live, CProfileManager* profiles) {
  if (live) live->AddRef();
  if (live_) live_->Release();
  live_ = live;
  profiles_ = profiles;
}

std::u16string CCustomRMDlg::Path() const {
  return profiles_ ? profiles_->ProfileFolder() + u"/QBRealCustom.rpjf" : std::u16string();
}

INT_PTR CCustomRMDlg::OnInit() {
  // A profile not there yet starts from the defaults; one that cannot be read leaves the dialog empty.
  const std::u16string path = Path();
  if (path.empty()) return TRUE;
  FILE* exists = std::fopen(Utf16ToUtf8(path).c_str(), "rb");
  if (exists) std::fclose(exists);
  if (exists && FAILED(ReadRealCustomProfile(path, &profile_))) return TRUE;
  loaded_ = true;
  mode_ = profile_.encodingMode;
  constant_ = average_ = static_cast<int32_t>(profile_.averageBitRate / 1000);
  maximum_ = static_cast<int32_t>(profile_.maxBitRate / 1000);
  quality_ = profile_.quality;
  fps_ = profile_.maxFrameRate;
  target_ = profile_.averageBitRate;
  HWND modes = Item(kVideoMode), sizes = Item(kSize);
  for (UINT id : kModeTexts) SendMessageW(modes, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(PubString(id).c_str()));
  SendMessageW(modes, CB_SETCURSEL, static_cast<WPARAM>(profile_.videoMode), 0);
  for (const char16_t* t : kSizeTexts) SendMessageW(sizes, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
  const int32_t w = profile_.width, h = profile_.height;
  const int entry = w == 160 ? 0 : w == 320 ? 1 : w == 640 ? 2 : w == 720 ? (h == 480 ? 3 : h == 576 ? 4 : -1) : -1;
  SendMessageW(sizes, CB_SETCURSEL, static_cast<WPARAM>(entry), 0);
  HWND audio = Item(kAudioCodec), video = Item(kVideoCodec);
  int chosen = 0;
  for (int i = 0; kAudioCodecs[i].name; ++i) {
    SendMessageW(audio, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(kAudioCodecs[i].name));
    SendMessageW(audio, CB_SETITEMDATA, static_cast<WPARAM>(i), i);
    if (profile_.audioCodec == kAudioCodecs[i].name) chosen = i;
  }
  SendMessageW(audio, CB_SETCURSEL, static_cast<WPARAM>(chosen), 0);
  for (int i = 0; kVideoCodecs[i]; ++i) SendMessageW(video, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(kVideoCodecs[i]));
  const LRESULT found = profile_.videoCodec.empty()
                            ? CB_ERR
                            : SendMessageW(video, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                           reinterpret_cast<LPARAM>(profile_.videoCodec.c_str()));
  SendMessageW(video, CB_SETCURSEL, found == CB_ERR ? 0 : static_cast<WPARAM>(found), 0);
  if (mode_ == 0) {
    Check(kConstant, true);
    lastVariable_ = 1;
  } else {
    Check(mode_ == 1 ? kByAverage : kByQuality, true);
    Check(kVariable, true);
    lastVariable_ = mode_;
  }
  EnableModeControls();
  ShowValues();
  MakeTooltips({kConstantRate, kMaxRate, kAverageRate, kQualityEdit, kAudioCodec, kVideoCodec, kVideoMode, kSize,
                kFrameRate});
  Center();
  return TRUE;
}

void CCustomRMDlg::EnableModeControls() {
  for (int id : {kConstantRate, 14291}) Enable(id, mode_ == 0);
  for (int id : {14371, kMaxRate, 14290, kByAverage, kByQuality}) Enable(id, mode_ != 0);
  for (int id : {kAverageRate, 14292}) Enable(id, mode_ == 1);
  for (int id : {kQualityEdit, 14293}) Enable(id, mode_ == 2);
}

void CCustomRMDlg::ShowValues() {
  char text[64];
  std::snprintf(text, sizeof text, "%.*g", 15, fps_);
  SetItemText(kFrameRate, Utf8ToUtf16(text));
  SetItemText(kConstantRate, Num(constant_));
  SetItemText(kAverageRate, Num(average_));
  SetItemText(kMaxRate, Num(maximum_));
  SetItemText(kQualityEdit, Num(quality_));
}

bool CCustomRMDlg::ReadFrameRate() {
  const std::u16string text = ItemText(kFrameRate, 31);
  size_t i = 0;
  while (i < text.size() && Blank(text[i])) ++i;
  const std::string rest = Utf16ToUtf8(text.substr(i));
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(rest.c_str(), &end);
  bool ok = end && end != rest.c_str() && !(value == 0.0 && rest[0] != '0') && std::isfinite(value);
  for (const char* p = end; ok && p && *p; ++p) ok = *p == ' ' || *p == '\t';
  if (!ok) {
    MessageBeep(0);
    Focus(kFrameRate);
    return false;
  }
  fps_ = value;
  return true;
}

bool CCustomRMDlg::ReadIntegers() {
  for (auto [id, value] : {std::pair{kConstantRate, &constant_}, std::pair{kAverageRate, &average_},
                           std::pair{kMaxRate, &maximum_}, std::pair{kQualityEdit, &quality_}}) {
    int32_t v = 0;
    if (!PubReadInteger(ItemText(id, 64), &v)) {
      MessageBeep(0);
      Focus(id);
      *value = 0;
      return false;
    }
    *value = v;
  }
  return true;
}

void CCustomRMDlg::ApplyRealProfile() {
  if (!loaded_) {
    End(IDCANCEL);
    return;
  }
  if (ReadFrameRate()) ReadIntegers();
  if (fps_ < 1.0 || fps_ > 100.0) {
    Box(kMsgFrameRate, {}, kMsgCaption, 0);
    Focus(kFrameRate);
    return;
  }
  const LRESULT size = SendDlgItemMessageW(hwnd_, kSize, CB_GETCURSEL, 0, 0);
  if (size >= 0 && size < 5) profile_.width = kSizes[size][0], profile_.height = kSizes[size][1];
  const LRESULT audio = SendDlgItemMessageW(hwnd_, kAudioCodec, CB_GETCURSEL, 0, 0);
  const LRESULT video = SendDlgItemMessageW(hwnd_, kVideoCodec, CB_GETCURSEL, 0, 0);
  const LRESULT mode = SendDlgItemMessageW(hwnd_, kVideoMode, CB_GETCURSEL, 0, 0);
  if (mode_ == 0) target_ = static_cast<uint32_t>(int64_t(constant_) * 1000);
  if (mode_ == 1) {
    if (average_ >= maximum_) average_ = maximum_ - 1;
    target_ = static_cast<uint32_t>(int64_t(average_) * 1000);
  }
  // No audio entry: the profile's own codec and rate stay.
  const uint32_t audioRate = audio >= 0 ? kAudioCodecs[audio].bitRate : 0;
  if (mode_ != 2 && target_ <= audioRate) {
    target_ = audioRate + 2000;
    constant_ = average_ = static_cast<int32_t>(target_ / 1000);
    if (maximum_ <= constant_) maximum_ = constant_ + 1;
    ShowValues();
    MessageBeep(0);
    const int box = mode_ == 0 ? kConstantRate : kAverageRate;
    Focus(box);
    SendDlgItemMessageW(hwnd_, box, EM_SETSEL, 0, -1);
    return;
  }
  profile_.maxBitRate = static_cast<uint32_t>(int64_t(maximum_) * 1000);
  profile_.startupLatency = 4.0;
  profile_.keyFrameInterval = 10.0;
  profile_.audioMode = 0;
  if (mode >= 0 && mode < 4) profile_.videoMode = static_cast<int32_t>(mode);
  if (audio >= 0) profile_.audioCodec = kAudioCodecs[audio].name;
  if (video >= 0) profile_.videoCodec = kVideoCodecs[video];
  profile_.encodingMode = mode_;
  profile_.averageBitRate = target_;
  profile_.quality = quality_;
  profile_.maxFrameRate = fps_;
  PubTraceCall("SaveRealCustomProfile", WriteRealCustomProfile(Path(), profile_));
  End(IDOK);
}

bool CCustomRMDlg::OnCommand(int id, int code) {
  if (code != BN_CLICKED) return false;
  switch (id) {
    case IDOK: ApplyRealProfile(); return true;
    case kHelp: PubOpenHelpTopic(u"ID_HELP_CUSTOMRM"); return true;
    case kConstant:
      mode_ = 0;
      EnableModeControls();
      return true;
    case kVariable:
      mode_ = Checked(kByAverage) || lastVariable_ == 1 ? 1 : 2;
      Check(kByAverage, mode_ == 1);
      Check(kByQuality, mode_ == 2);
      EnableModeControls();
      return true;
    case kByAverage:
    case kByQuality:
      mode_ = lastVariable_ = id == kByAverage ? 1 : 2;
      EnableModeControls();
      return true;
    default: return false;
  }
}

bool CCustomRMDlg::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR* result) {
  if (msg != WM_CTLCOLORSTATIC) return false;
  *result = CtlColor(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam), 14139);
  return *result != 0;
}
