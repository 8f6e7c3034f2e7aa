/*
 * Reads and writes a RealMedia job file and runs the dialog that edits it. ReadRealCustomProfile
 * turns the job's property bags into a flat, checked RealCustomProfile, and WriteRealCustomProfile
 * merges such a profile back into the job on disk. OnInit loads the profile and fills the
 * controls; the radio buttons drive mode_, which decides the enabled boxes and how the target rate
 * is worked out. ApplyRealProfile reads the boxes, corrects rates that do not fit together, and
 * then writes. The mode numbers 0, 1 and 2 mean constant rate, variable by average and variable by
 * quality throughout.
 */
#include "studio/publishing/CustomRMDlg.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/media/RealCodecs.h"
#include "platform/media/RealJob.h"
#include "platform/win32/WideChar.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/publishing/ProfileManager.h"
#include "studio/publishing/PublishHost.h"

namespace {

constexpr int kConstant = 14272, kVariable = 14273, kByAverage = 14274, kByQuality = 14275, kConstantRate = 14282,
              kAverageRate = 14269, kMaxRate = 14268, kQualityEdit = 14270, kFrameRate = 14271, kVideoCodec = 14276,
              kAudioCodec = 14277, kVideoMode = 14283, kSize = 14278, kHelp = 14000;
// A text's position is the video mode number stored in the profile and used to index
// kVideoModeNames, so both tables must keep the same order and length.
constexpr UINT kModeTexts[4] = {14294, 14296, 14295, 14297};
constexpr const char16_t* kSizeTexts[5] = {u"160x120", u"320x240", u"640x480", u"720x480", u"720x576"};
// Row for row the sizes of kSizeTexts: ApplyRealProfile uses the list position as the row here.
constexpr int32_t kSizes[5][2] = {{160, 120}, {320, 240}, {640, 480}, {720, 480}, {720, 576}};
constexpr UINT kMsgFrameRate = 14224, kMsgCaption = 14225;
constexpr size_t kNameChars = 260;

std::u16string Num(int64_t v) { return Utf8ToUtf16(std::to_string(v)); }

bool Blank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

namespace {

// The positions in this table and the next are the numbers RealCustomProfile carries, while the
// strings are what the job file holds; reordering either would change the meaning of stored
// numbers.
constexpr const char* kVideoModeNames[4] = {"normal", "smooth", "sharp", "slideshow"};
constexpr const char* kEncodingNames[3] = {"cbr", "vbrBitrate", "vbrQuality"};

// The array length is deduced from the argument, so the search always covers the whole table; -1
// means the text is not in it.
template <size_t N>
int32_t IndexOf(const char* const (&names)[N], const std::string& text) {
  for (size_t i = 0; i < N; ++i)
    if (text == names[i]) return static_cast<int32_t>(i);
  return -1;
}

std::string StreamType(const rp::Bag& stream) {
  std::string type;
  stream.GetString("pluginType", &type);
  return type;
}

// A job of one output to a file with one audience of a video and an audio stream.
rp::Bag DefaultJob() {
  rp::Bag job{"job", {}, {}};
  rp::Bag& input = job.Add("input");
  input.SetString("pluginType", "mediaSinkInput");
  input.SetBool("isRealTime", false);
  rp::Bag& out = job.Add("output");
  out.SetBool("disableAudio", false);
  out.SetBool("disableVideo", false);
  out.SetBool("disableEvents", true);
  out.SetBool("disableImageMaps", true);
  rp::Bag& d = out.Add("destination");
  d.SetString("pluginType", "fileDestination");
  d.SetString("pluginName", "rn-file-realmedia");
  d.SetString("name", "File");
  d.SetString("filename", "");
  rp::Bag& a = out.Add("audience");
  a.SetString("name", "Custom");
  // Both streams get the same context and no codec yet; WriteRealCustomProfile fills in the codec
  // and rate properties afterwards.
  for (const char* type : {"videoStream", "audioStream"}) {
    rp::Bag& s = a.Add("stream");
    s.SetString("pluginType", type);
    rp::Bag& c = s.Add("streamContext");
    c.SetString("presentationType", "audio-video");
    c.SetString("audioMode", "music");
  }
  return job;
}

}  // namespace

// Works on a local profile and copies it to the caller only after the final check, so a failure
// leaves *out as it was. Only the first output and its first audience are read.
HRESULT ReadRealCustomProfile(const std::u16string& path, RealCustomProfile* out) {
  if (!out) return E_POINTER;
  rp::Bag job;
  if (FAILED(rp::ReadJobFile(Utf16ToUtf8(path), &job))) return E_FAIL;
  const rp::Bag* output = job.First("output");
  const rp::Bag* audience = output ? output->First("audience") : nullptr;
  if (!audience) return E_INVALIDARG;
  // Each property alone: a missing one keeps its default.
  RealCustomProfile p;
  uint32_t n = 0;
  // Clamped before the cast so that a huge number cannot turn negative; 3000000000 becomes
  // 2147483647 and is then refused by the limit of 4096 below.
  if (output->GetUInt("outputWidth", &n)) p.width = static_cast<int32_t>(std::min<uint32_t>(n, INT32_MAX));
  if (output->GetUInt("outputHeight", &n)) p.height = static_cast<int32_t>(std::min<uint32_t>(n, INT32_MAX));
  std::string text;
  // An unknown video mode falls back to 0, whereas an unknown encoding type further down stays -1
  // and makes the whole read fail.
  if (output->GetString("videoMode", &text)) p.videoMode = std::max(0, IndexOf(kVideoModeNames, text));
  if (output->GetString("audioMode", &text)) p.audioMode = text == "voice" ? 1 : 0;
  audience->GetUInt("avgBitrate", &p.averageBitRate);
  audience->GetUInt("maxBitrate", &p.maxBitRate);
  std::string video, audio;
  for (const rp::Bag* stream : audience->Children("stream")) {
    const std::string type = StreamType(*stream);
    if (type == "videoStream") {
      stream->GetString("codecName", &video);
      if (stream->GetString("encodingType", &text)) p.encodingMode = IndexOf(kEncodingNames, text);
      if (stream->GetUInt("quality", &n)) p.quality = static_cast<int32_t>(std::min<uint32_t>(n, INT32_MAX));
      stream->GetDouble("maxFrameRate", &p.maxFrameRate);
      stream->GetDouble("maxStartupLatency", &p.startupLatency);
      stream->GetDouble("maxKeyFrameInterval", &p.keyFrameInterval);
    } else if (type == "audioStream") {
      stream->GetString("codecName", &audio);
      stream->GetUInt("codecFlavor", &p.audioFlavor);
    }
  }
  // Frame sides must be 16 to 4096. The codec names are measured here in UTF-8 bytes, before their
  // conversion.
  if (p.width < 16 || p.height < 16 || p.width > 4096 || p.height > 4096 || p.encodingMode < 0 ||
      p.videoMode < 0 || !std::isfinite(p.maxFrameRate) || video.size() >= kNameChars || audio.size() >= kNameChars)
    return E_INVALIDARG;
  p.videoCodec = Utf8ToUtf16(video);
  p.audioCodec = Utf8ToUtf16(audio);
  *out = p;
  return S_OK;
}

HRESULT WriteRealCustomProfile(const std::u16string& path, const RealCustomProfile& p) {
  // Checked before anything is read or written, because both modes index name tables below.
  if (path.size() >= kNameChars || p.videoCodec.size() >= kNameChars || p.audioCodec.size() >= kNameChars ||
      p.videoMode < 0 || p.videoMode > 3 || p.encodingMode < 0 || p.encodingMode > 2)
    return E_INVALIDARG;
  // The job already there keeps its destinations, metadata and other properties.
  rp::Bag job;
  rp::Bag* output = nullptr;
  if (SUCCEEDED(rp::ReadJobFile(Utf16ToUtf8(path), &job))) output = job.First("output");
  // A job that cannot be read, or one without an output and audience, is replaced by the default.
  // The output pointer must then be fetched again, since the old one may point into the replaced
  // job.
  if (!output || !output->First("audience")) {
    job = DefaultJob();
    output = job.First("output");
  }
  output->SetString("audioResamplingQuality", "high");
  output->SetUInt("outputWidth", static_cast<uint32_t>(p.width));
  output->SetUInt("outputHeight", static_cast<uint32_t>(p.height));
  output->SetString("videoMode", kVideoModeNames[p.videoMode]);
  output->SetString("audioMode", p.audioMode == 1 ? "voice" : "music");
  // Every audience of the first output gets the same values, although reading looks only at the
  // first audience.
  for (rp::Bag* audience : output->Children("audience")) {
    audience->SetUInt("avgBitrate", p.averageBitRate);
    audience->SetUInt("maxBitrate", p.maxBitRate);
    for (rp::Bag* stream : audience->Children("stream")) {
      const std::string type = StreamType(*stream);
      if (type == "videoStream") {
        stream->SetString("codecName", Utf16ToUtf8(p.videoCodec));
        stream->SetString("encodingType", kEncodingNames[p.encodingMode]);
        // Quality belongs to mode 2 alone; in the other modes a value left from an earlier save is
        // taken out of the file.
        if (p.encodingMode == 2) stream->SetUInt("quality", static_cast<uint32_t>(std::max(0, p.quality)));
        else stream->Remove("quality");
        stream->SetDouble("maxFrameRate", p.maxFrameRate);
        stream->SetDouble("maxStartupLatency", p.startupLatency);
        stream->SetDouble("maxKeyFrameInterval", p.keyFrameInterval);
      } else if (type == "audioStream") {
        stream->SetString("codecName", Utf16ToUtf8(p.audioCodec));
        stream->SetUInt("codecFlavor", p.audioFlavor);
        // The audio stream's rate comes from the flavour table rather than the profile; with an
        // unknown codec and flavour pair, the stream's rate property is left alone.
        const rp::AudioFlavor* flavor = rp::FindAudioFlavor(Utf16ToUtf8(p.audioCodec).c_str(), p.audioFlavor);
        if (flavor) stream->SetUInt("avgBitrate", flavor->avgBitrate);
      }
    }
  }
  return rp::WriteJobFile(Utf16ToUtf8(path), job);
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

// Empty when there is no profile manager, which OnInit takes as nothing to load.
std::u16string CCustomRMDlg::Path() const {
  return profiles_ ? profiles_->ProfileFolder() + u"/QBRealCustom.rpjf" : std::u16string();
}

INT_PTR CCustomRMDlg::OnInit() {
  // A profile not there yet starts from the defaults; one that cannot be read leaves the dialog empty.
  const std::u16string path = Path();
  if (path.empty()) return TRUE;
  // Opened only to learn whether the file exists, so that a missing file can be told from a bad
  // one. For a bad one loaded_ stays false and OK just cancels.
  FILE* exists = std::fopen(Utf16ToUtf8(path).c_str(), "rb");
  if (exists) std::fclose(exists);
  if (exists && FAILED(ReadRealCustomProfile(path, &profile_))) return TRUE;
  loaded_ = true;
  mode_ = profile_.encodingMode;
  // Both boxes start from the one stored average, in whole kbit/s rounded down: 64500 shows as 64.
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
  // The height matters only at width 720, where 480 and 576 are separate entries; 720x500 gives
  // -1. Without a selection ApplyRealProfile keeps the profile's own size.
  const int entry = w == 160 ? 0 : w == 320 ? 1 : w == 640 ? 2 : w == 720 ? (h == 480 ? 3 : h == 576 ? 4 : -1) : -1;
  SendMessageW(sizes, CB_SETCURSEL, static_cast<WPARAM>(entry), 0);
  // The codecs the RealMedia runtime lists; audio flavours of a variable rate only are not offered.
  HWND audio = Item(kAudioCodec), video = Item(kVideoCodec);
  audio_.clear();
  // audio_ runs parallel to the list box, so a list position is an index into it. It holds
  // pointers, so the flavour table must outlive their use.
  for (const rp::AudioFlavor& a : rp::AudioFlavors())
    if (a.avgBitrate != 0) audio_.push_back(&a);
  int chosen = 0;
  for (size_t i = 0; i < audio_.size(); ++i) {
    const rp::AudioFlavor& a = *audio_[i];
    // Channels are counted as set bits of the mask: one bit is mono, and a mask of 3, with two
    // bits, is stereo.
    const std::u16string entry = Utf8ToUtf16(a.longName) + u" - " + Num(a.avgBitrate / 1000) + u" Kbps " +
                                 (__builtin_popcount(a.channelFormat) == 1 ? u"Mono" : u"Stereo");
    SendMessageW(audio, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.c_str()));
    // Name and flavour must both match, as one codec can have several flavours; with no match the
    // first entry stays chosen.
    if (Utf16ToUtf8(profile_.audioCodec) == a.name && profile_.audioFlavor == a.flavor) chosen = static_cast<int>(i);
  }
  SendMessageW(audio, CB_SETCURSEL, static_cast<WPARAM>(chosen), 0);
  int found = 0;
  const std::span<const rp::VideoCodec> videos = rp::VideoCodecs();
  for (size_t i = 0; i < videos.size(); ++i) {
    SendMessageW(video, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Utf8ToUtf16(videos[i].longName).c_str()));
    // Compares addresses within the codec table, so an unknown name matches no entry and leaves
    // the first one selected.
    if (rp::FindVideoCodec(Utf16ToUtf8(profile_.videoCodec).c_str()) == &videos[i]) found = static_cast<int>(i);
  }
  SendMessageW(video, CB_SETCURSEL, static_cast<WPARAM>(found), 0);
  // In constant mode there is no earlier variable choice, so a later switch to variable starts by
  // average.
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

// Works from mode_ alone, so the handlers set mode_ before calling it. The maximum rate is open in
// both variable modes, while the average and quality boxes are each open in just one.
void CCustomRMDlg::EnableModeControls() {
  for (int id : {kConstantRate, 14291}) Enable(id, mode_ == 0);
  for (int id : {14371, kMaxRate, 14290, kByAverage, kByQuality}) Enable(id, mode_ != 0);
  for (int id : {kAverageRate, 14292}) Enable(id, mode_ == 1);
  for (int id : {kQualityEdit, 14293}) Enable(id, mode_ == 2);
}

void CCustomRMDlg::ShowValues() {
  char text[64];
  // Up to 15 significant digits without trailing zeros, so 30.0 shows as 30 and 29.97 as 29.97.
  std::snprintf(text, sizeof text, "%.*g", 15, fps_);
  SetItemText(kFrameRate, Utf8ToUtf16(text));
  SetItemText(kConstantRate, Num(constant_));
  SetItemText(kAverageRate, Num(average_));
  SetItemText(kMaxRate, Num(maximum_));
  SetItemText(kQualityEdit, Num(quality_));
}

// Stores a rate only if the whole box is a finite number with optional blanks around it. The range
// is not checked here but in ApplyRealProfile.
bool CCustomRMDlg::ReadFrameRate() {
  const std::u16string text = ItemText(kFrameRate, 31);
  size_t i = 0;
  while (i < text.size() && Blank(text[i])) ++i;
  const std::string rest = Utf16ToUtf8(text.substr(i));
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(rest.c_str(), &end);
  // A zero result counts only if the text begins with the digit 0, so "0" passes while "-0" does
  // not.
  bool ok = end && end != rest.c_str() && !(value == 0.0 && rest[0] != '0') && std::isfinite(value);
  // Only blanks may follow the number: "25 " is accepted and "25fps" is refused.
  for (const char* p = end; ok && p && *p; ++p) ok = *p == ' ' || *p == '\t';
  if (!ok) {
    MessageBeep(0);
    Focus(kFrameRate);
    return false;
  }
  fps_ = value;
  return true;
}

// Stops at the first bad box and sets that box's field to 0; the fields of the boxes after it keep
// their earlier values.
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
  // Multiplied in 64 bits, because 3000000 kbit/s would already exceed a signed 32-bit product,
  // although the result still fits the unsigned target. Mode 2 does not recompute target_.
  if (mode_ == 0) target_ = static_cast<uint32_t>(int64_t(constant_) * 1000);
  if (mode_ == 1) {
    // The average must stay below the maximum: with 300 in both boxes it becomes 299.
    if (average_ >= maximum_) average_ = maximum_ - 1;
    target_ = static_cast<uint32_t>(int64_t(average_) * 1000);
  }
  // No audio entry: the profile's own codec and rate stay.
  const bool haveAudio = audio >= 0 && static_cast<size_t>(audio) < audio_.size();
  const uint32_t audioRate = haveAudio ? audio_[static_cast<size_t>(audio)]->avgBitrate : 0;
  // The target covers audio and video together, so it must exceed the audio rate. With audio at
  // 64000 and a target of 50000 it becomes 66000, the boxes show 66, and a maximum of 60 rises to
  // 67. Nothing is written yet; the user sees the corrected numbers and must press OK again. The
  // 2000 added outlasts the rounding to whole kbit/s, so the corrected rate passes next time.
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
  // These three values have no control in the dialog and replace whatever the file held; audio
  // mode 0 is written as "music".
  profile_.startupLatency = 4.0;
  profile_.keyFrameInterval = 10.0;
  profile_.audioMode = 0;
  if (mode >= 0 && mode < 4) profile_.videoMode = static_cast<int32_t>(mode);
  if (haveAudio) {
    profile_.audioCodec = Utf8ToUtf16(audio_[static_cast<size_t>(audio)]->name);
    profile_.audioFlavor = audio_[static_cast<size_t>(audio)]->flavor;
  }
  // OnInit filled the list straight from this table, so the selection is its index; without a
  // selection the codec stays.
  if (video >= 0 && static_cast<size_t>(video) < rp::VideoCodecs().size())
    profile_.videoCodec = Utf8ToUtf16(rp::VideoCodecs()[static_cast<size_t>(video)].name);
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
      // Returns to the variable kind used last, since going to constant mode does not touch
      // lastVariable_. The two inner buttons are then set to agree with mode_.
      mode_ = Checked(kByAverage) || lastVariable_ == 1 ? 1 : 2;
      Check(kByAverage, mode_ == 1);
      Check(kByQuality, mode_ == 2);
      EnableModeControls();
      return true;
    case kByAverage:
    case kByQuality:
      // Also remembered in lastVariable_, so that a detour through constant mode comes back to
      // this choice.
      mode_ = lastVariable_ = id == kByAverage ? 1 : 2;
      EnableModeControls();
      return true;
    default: return false;
  }
}

bool CCustomRMDlg::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR* result) {
  if (msg != WM_CTLCOLORSTATIC) return false;
  *result = CtlColor(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam), 14139);
  // A zero brush reports the message as not handled.
  return *result != 0;
}
