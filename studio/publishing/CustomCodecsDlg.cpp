/*
 * Edits the custom AVI profile: codecs, frame size, rates, audio format and DV type. OnInit loads
 * the profile into members, lists the installed codecs, and lets UncompressedControls and
 * VideoCodecChanged decide which controls can be used. Codec entries carry an index into video_ or
 * audio_, and Chosen turns the selection back into a codec. Later clicks and selections run the
 * same helpers again, and ApplyAndClose writes members and controls to the profile. Uncompressed
 * and DV modes both force an audio format, which must be in the members before the audio list is
 * refilled.
 */
#include "studio/publishing/CustomCodecsDlg.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "platform/dshow/Compressors.h"
#include "platform/dshow/MediaType.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppEnvironment.h"
#include "studio/properties/Atom.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/publishing/Guts.h"
#include "studio/publishing/ProfileManager.h"
#include "studio/publishing/PublishHost.h"

using dshow::ComPtr;

namespace {

constexpr int kVideoCodec = 14065, kConfigure = 14070, kUncompressed = 14069, kShowAll = 14073, kSize = 14063,
              kFrameRate = 14068, kQuality = 14071, kQualityText = 14082, kDataRate = 14074, kDefaultRate = 14084,
              kDvType1 = 14264, kDvType2 = 14265, kAudioCodec = 14066, kAudioFormat = 14067, kHelp = 14083;
constexpr UINT kKbps = 14215, kKhz = 14217, kBits = 14288, kMono = 14218, kStereo = 14219, kShowAllText = 14223,
               kShowAllCaption = 14191, kDefaultRateText = 14228, kFrameRateText = 14224, kCaption = 14225,
               kDataRateMissing = 14221, kSpecialName = 14226, kSpecialSuffix = 14227;
// The audio codec that the uncompressed and DV modes select, compared as a whole string with the
// enumerated monikers.
constexpr const char16_t* kPcm = u"@device:cm:{33D9A761-90C8-11D0-BD43-00A0C911CE86}\\1PCM";
// Shares its order with kSizeTexts and the size list. Entries 3 and 4 are also used by number as
// the NTSC and PAL DV sizes, so a new order needs changes in OnInit and VideoCodecChanged.
constexpr int32_t kSizes[5][2] = {{160, 120}, {320, 240}, {640, 480}, {720, 480}, {720, 576}};
constexpr const char16_t* kSizeTexts[5] = {u"160x120", u"320x240", u"640x480", u"720x480", u"720x576"};
constexpr int32_t kDvBitRate = 23976000;

std::u16string Num(int64_t v) { return Utf8ToUtf16(std::to_string(v)); }

template <typename T>
T Read(IQBPropertySet* set, const char* key, T fallback) {
  T v = fallback;
  // The fallback is assigned again after a failed read, so nothing the call may have left in v is
  // used.
  if (!set || FAILED(pgetf(set, key, &v))) v = fallback;
  return v;
}

void Remove(IQBPropertySet* set, const char* name) {
  if (set) set->RemoveProp(AtomFromName(name), 0, static_cast<uint32_t>(-1), true);
}

// A stored moniker name of 256 characters or more is not used: a cut name binds another codec.
std::u16string StoredMoniker(IQBPropertySet* set, const char* key) {
  std::u16string v = Read<std::u16string>(set, key, {});
  return v.size() >= 256 ? std::u16string() : v;
}

// The data goes to the position the combo box returns, because a sorted one need not add at the
// end. A negative result is an error and gets no data.
LRESULT AddItem(HWND combo, const std::u16string& text, LPARAM data) {
  const LRESULT at = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  if (at >= 0) SendMessageW(combo, CB_SETITEMDATA, static_cast<WPARAM>(at), data);
  return at;
}

// Tries three signs of DV from the most direct to the least: the encoder interface, the output
// pin's types, then its stream capabilities. The last helps with codecs that list no types until
// their input is connected.
bool ProducesDv(IBaseFilter* filter) {
  // A DV encoder answers IDVEnc; its output types may wait for an input connection.
  ComPtr<IDVEnc> encoder;
  if (filter && SUCCEEDED(QueryAs(filter, encoder.Out()))) return true;
  ComPtr<IPin> out;
  if (!filter || Guts::FindPin(filter, PINDIR_OUTPUT, 0, 0, out.Out()) != S_OK || !out) return false;
  IEnumMediaTypes* types = nullptr;
  bool dv = false;
  if (SUCCEEDED(out->EnumMediaTypes(&types)) && types) {
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG got = 0;
    // The guard ends the loop after 256 types, even if a codec's enumerator never reports its end.
    for (int guard = 0; !dv && guard < 256 && types->Next(1, &mt, &got) == S_OK && got == 1; ++guard) {
      dv = mt && mt->subtype == MEDIASUBTYPE_dvsd;
      if (mt) DeleteMediaType(mt);
    }
    types->Release();
  }
  if (dv) return true;
  ComPtr<IAMStreamConfig> config;
  if (FAILED(QueryAs(out.Get(), config.Out()))) return false;
  INT count = 0, size = 0;
  config->GetNumberOfCapabilities(&count, &size);
  // If the capabilities cannot be counted, count stays 0 and the answer is false.
  for (INT i = 0; i < count && !dv; ++i) {
    AM_MEDIA_TYPE* mt = nullptr;
    if (config->GetStreamCaps(i, &mt, nullptr) != S_OK || !mt) continue;
    dv = mt->subtype == MEDIASUBTYPE_dvsd;
    DeleteMediaType(mt);
  }
  return dv;
}

}  // namespace

CCustomCodecsDlg::~CCustomCodecsDlg() {
  if (profile_) profile_->Release();
  if (live_) live_->Release();
}

// The new set is referenced before the old one is released, so setting the same one twice keeps it
// alive. A null `profiles` is accepted here, but OnInit then closes the dialog.
void CCustomCodecsDlg::SetContext(IQBPropertySet* live, CProfileManager* profiles) {
  if (live) live->AddRef();
  if (live_) live_->Release();
  live_ = live;
  profiles_ = profiles;
}

// Lists only codecs that can be bound and have a free output pin, so an entry that cannot be
// created does not reach the user. This creates each candidate filter once, and the filter is
// released at the end of its turn.
std::vector<CCustomCodecsDlg::CodecInfo> CCustomCodecsDlg::EnumerateCodecs(REFGUID category) {
  std::vector<CodecInfo> listed;
  const std::u16string special = PubString(kSpecialName);
  for (const CompressorEntry& e : EnumCompressors(category)) {
    if (e.friendlyName.empty() || e.displayName.find(u":dmo") != std::u16string::npos) continue;
    CodecInfo info;
    // The suffix changes the shown text alone; the moniker that is stored and bound stays as
    // enumerated.
    info.shown = !special.empty() && e.friendlyName == special ? special + u" (" + PubString(kSpecialSuffix) + u")"
                                                                : e.friendlyName;
    info.moniker = e.displayName;
    // Over-long names are skipped whole, since a shortened moniker could not be bound again.
    if (info.shown.size() >= kNameChars || info.moniker.size() >= kNameChars) continue;
    ComPtr<IBaseFilter> filter;
    ComPtr<IPin> out;
    if (FAILED(BindCompressor(info.moniker, filter.Out())) || !filter ||
        Guts::FindPin(filter.Get(), PINDIR_OUTPUT, 0, 0, out.Out()) != S_OK || !out)
      continue;
    listed.push_back(info);
  }
  return listed;
}

// Both lists are emptied first, so a failed load leaves no old entries. A list missing from a
// readable file stays empty and still counts as success; FillCodecs makes the check for empty
// lists.
bool CCustomCodecsDlg::LoadCodecList(const std::u16string& path, std::vector<std::u16string>* video,
                                     std::vector<std::u16string>* audio) {
  video->clear();
  audio->clear();
  IQBPropertySet* set = nullptr;
  if (FAILED(CreatePropertySet(&set)) || !set) return false;
  const HRESULT hr = LoadPropertySetFile(path.c_str(), set, QBPS_LOAD_ALL);
  if (SUCCEEDED(hr)) {
    for (auto [name, list] : {std::pair{"VideoCodecs", video}, std::pair{"AudioCodecs", audio}}) {
      uint32_t count = 0, length = 4;
      if (FAILED(set->GetProp(nullptr, 0, AtomFromName(name), &count, &length))) continue;
      for (uint32_t i = 0; i < count && i < 1024; ++i) {
        // The index fills the [*], so i = 2 reads the third entry of VideoCodecs or AudioCodecs.
        // At most 1024 entries are read.
        std::u16string entry;
        // A name longer than a moniker may be is refused, never cut.
        if (SUCCEEDED(pgetf(set, (std::string(name) + "[*]%S").c_str(), i, &entry)) && entry.size() < kNameChars)
          list->push_back(entry);
      }
    }
  }
  set->Release();
  return SUCCEEDED(hr);
}

// The members are loaded before the lists are filled, because FillCodecs selects by the stored
// monikers and FillAudioFormats by the stored channels, rates and bits. Without a profile to edit,
// the dialog closes at once with 0.
INT_PTR CCustomCodecsDlg::OnInit() {
  if (!profiles_ || FAILED(profiles_->LoadAviCustomProfile(&profile_)) || !profile_) {
    End(0);
    return TRUE;
  }
  uncompressed_ = Read<int32_t>(profile_, "UnCompressed%i", 0) != 0;
  Check(kUncompressed, uncompressed_);
  videoMoniker_ = StoredMoniker(profile_, "AviVidCodecCLSIDName%S");
  audioMoniker_ = StoredMoniker(profile_, "AviAudCodecCLSIDName%S");
  vidQuality_ = Read<double>(profile_, "VidQuality%d", -1.0);
  const uint32_t bitRate = Read<uint32_t>(profile_, "BitRate%ui", 0);
  fps_ = Read<int32_t>(profile_, "FrameRate%i", 30);
  width_ = Read<int32_t>(profile_, "Width%i", 320);
  height_ = Read<int32_t>(profile_, "Height%i", 240);
  channels_ = Read<int32_t>(profile_, "Channels%i", 1);
  audioRate_ = Read<int32_t>(profile_, "AudBitRate%i", 0);
  samples_ = Read<int32_t>(profile_, "Samples%i", 0);
  bits_ = Read<int32_t>(profile_, "WaveFromat_BitsPerSample%i", 16);
  defaultRate_ = Read<int32_t>(profile_, "UseDefBitRate%i", 0) != 0;
  Check(kDefaultRate, defaultRate_);
  // The profile stores bits per second and the box shows kilobytes per second: 2400000 / 8000 =
  // 300. ApplyAndClose multiplies by the same 8000.
  if (!defaultRate_ && bitRate != 0) kbytes_ = static_cast<int32_t>(bitRate / 8000);
  showAll_ = Read<int32_t>(live_, "ShowAllAviCodecs%i", 0) != 0;
  Check(kShowAll, showAll_);
  video_ = EnumerateCodecs(CLSID_VideoCompressorCategory);
  // In uncompressed mode the video list stays empty, so Chosen(true) returns null.
  if (!uncompressed_) FillCodecs(true);
  audio_ = EnumerateCodecs(CLSID_AudioCompressorCategory);
  FillCodecs(false);
  FillAudioFormats();
  HWND sizes = Item(kSize);
  for (const char16_t* t : kSizeTexts) SendMessageW(sizes, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
  int entry = -1;
  int32_t isDv = 0;
  // The presence of IsDV picks this branch, whatever its value; ApplyAndClose removes the key for
  // a profile that is not DV.
  if (SUCCEEDED(pgetf(profile_, "IsDV%i", &isDv))) {
    dv_ = isDv != 0;
    dvType_ = Read<int32_t>(profile_, "DVType%i", 2);
    dvFormat_ = Read<int32_t>(profile_, "DVEncoderVideoFormat%i", 0);
    if (dvFormat_ == 0) dvFormat_ = DVENCODERVIDEOFORMAT_NTSC;
    entry = dvFormat_ == DVENCODERVIDEOFORMAT_PAL ? 4 : 3;
  } else {
    // Width decides first, and height matters only at 720: 720x480 gives 3, 720x576 gives 4 and
    // another height gives -1, which selects nothing. Other unknown widths, such as 352, fall to
    // entry 1, 320x240.
    entry = width_ == 160 ? 0 : width_ == 640 ? 2 : width_ == 720 ? (height_ == 480 ? 3 : height_ == 576 ? 4 : -1) : 1;
  }
  SendMessageW(sizes, CB_SETCURSEL, static_cast<WPARAM>(entry), 0);
  SendDlgItemMessageW(hwnd_, kQuality, TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
  SetItemText(kFrameRate, Num(fps_));
  // The size list must have its selection by now, because this call and the next read it back into
  // width_ and height_. A stored 352x288 therefore becomes 320x240.
  UncompressedControls();
  if (!uncompressed_) VideoCodecChanged();
  MakeTooltips({kUncompressed, kVideoCodec, kConfigure, kQuality, kDataRate, kDefaultRate, kFrameRate, kSize,
                kAudioCodec, kAudioFormat, kShowAll});
  Center();
  return TRUE;
}

void CCustomCodecsDlg::FillCodecs(bool video) {
  const int id = video ? kVideoCodec : kAudioCodec;
  HWND combo = Item(id);
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  const std::vector<CodecInfo>& all = video ? video_ : audio_;
  const std::u16string& stored = video ? videoMoniker_ : audioMoniker_;
  std::u16string remembered;
  bool added = false;
  auto add = [&](size_t i) {
    AddItem(combo, all[i].shown, static_cast<LPARAM>(i));
    if (all[i].moniker == stored) remembered = all[i].shown;
    added = true;
  };
  if (showAll_) {
    for (size_t i = 0; i < all.size(); ++i) add(i);
  } else {
    // The file is read once per dialog and its result is kept. Both lists must have entries;
    // otherwise the whole file is passed over.
    if (!listLoaded_) {
      AppEnvironment* env = AppEnvironment::Get();
      const std::u16string bin =
          env && env->folders ? std::u16string((*env->folders)[AppFolders::kBin].GetString()) : u"";
      listOk_ = LoadCodecList(bin + u"/CodecList.xml", &listVideo_, &listAudio_) && !listVideo_.empty() &&
                !listAudio_.empty();
      listLoaded_ = true;
    }
    if (!listOk_) {
      // The fallback has already refilled this list, so going on would work with outdated results.
      FallBackToAll();
      return;
    }
    for (const std::u16string& name : video ? listVideo_ : listAudio_) {
      for (size_t i = 0; i < all.size(); ++i)
        if (all[i].moniker == name) {
          add(i);
          break;
        }
    }
    // The file was usable, but none of the codecs it names is installed.
    if (!added) {
      FallBackToAll();
      return;
    }
  }
  // The remembered codec is looked up by its shown text, because its position is unknown in a
  // sorted list. If it is absent, the first entry is selected.
  const LRESULT at = remembered.empty()
                         ? CB_ERR
                         : SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                        reinterpret_cast<LPARAM>(remembered.c_str()));
  SendMessageW(combo, CB_SETCURSEL, at == CB_ERR ? 0 : static_cast<WPARAM>(at), 0);
}

// Switches to the full list for the rest of the dialog. The recursion ends after one level,
// because showAll_ is set before FillCodecs is called again. locked_ keeps the check box disabled
// when UncompressedControls enables the others.
void CCustomCodecsDlg::FallBackToAll() {
  showAll_ = true;
  locked_ = true;
  Check(kShowAll, true);
  Enable(kShowAll, false);
  if (!uncompressed_) FillCodecs(true);
  FillCodecs(false);
}

// Returns null when nothing is selected or the item data is out of range, which covers the -1 of a
// failed message. The pointer leads into video_ or audio_ and is valid as long as that vector is
// unchanged.
const CCustomCodecsDlg::CodecInfo* CCustomCodecsDlg::Chosen(bool video) const {
  const int id = video ? kVideoCodec : kAudioCodec;
  const LRESULT at = SendDlgItemMessageW(hwnd_, id, CB_GETCURSEL, 0, 0);
  if (at < 0) return nullptr;
  const LRESULT i = SendDlgItemMessageW(hwnd_, id, CB_GETITEMDATA, static_cast<WPARAM>(at), 0);
  const std::vector<CodecInfo>& all = video ? video_ : audio_;
  return i >= 0 && static_cast<size_t>(i) < all.size() ? &all[static_cast<size_t>(i)] : nullptr;
}

// Leaves the selection as it is when no entry has the wanted moniker.
void CCustomCodecsDlg::SelectAudioCodecByMoniker() {
  HWND combo = Item(kAudioCodec);
  const LRESULT n = SendMessageW(combo, CB_GETCOUNT, 0, 0);
  for (LRESULT at = 0; at < n; ++at) {
    const LRESULT i = SendMessageW(combo, CB_GETITEMDATA, static_cast<WPARAM>(at), 0);
    if (i >= 0 && static_cast<size_t>(i) < audio_.size() && audio_[static_cast<size_t>(i)].moniker == audioMoniker_) {
      SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
      return;
    }
  }
}

// Reads the selected codec's formats into formats_, sorted and without repeats. The position in
// the list equals the index in formats_, and ApplyAndClose relies on that. A codec that cannot be
// bound or queried leaves both empty.
void CCustomCodecsDlg::FillAudioFormats() {
  HWND combo = Item(kAudioFormat);
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  formats_.clear();
  const CodecInfo* codec = Chosen(false);
  if (!codec) return;
  ComPtr<IBaseFilter> filter;
  ComPtr<IPin> out;
  ComPtr<IAMStreamConfig> config;
  INT count = 0, size = 0;
  if (FAILED(BindCompressor(codec->moniker, filter.Out())) || Guts::FindPin(filter.Get(), PINDIR_OUTPUT, 0, 0, out.Out()) != S_OK ||
      !out || FAILED(QueryAs(out.Get(), config.Out())) || FAILED(config->GetNumberOfCapabilities(&count, &size))) {
    SendMessageW(combo, CB_SETCURSEL, 0, 0);
    return;
  }
  // Sorts by bit rate, then sample rate, then bits, then channels. Bits take the upper half of the
  // last number, so 16-bit mono (1048577) comes before 16-bit stereo (1048578).
  auto key = [](const AudioInfo& a) { return std::make_tuple(a.kbps, a.khz, uint32_t(a.bits) << 16 | a.channels); };
  for (INT i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* mt = nullptr;
    if (config->GetStreamCaps(i, &mt, nullptr) != S_OK || !mt) continue;
    if (mt->formattype == FORMAT_WaveFormatEx && mt->pbFormat && mt->cbFormat >= sizeof(WAVEFORMATEX)) {
      AudioInfo a;
      // Copies the fixed header alone; extra format bytes that cbSize announces are not kept.
      std::memcpy(&a.wave, mt->pbFormat, sizeof(WAVEFORMATEX));
      // Widened to 64 bits before the multiplication so that a large byte rate cannot overflow.
      // 176400 bytes a second give 1411.
      a.kbps = static_cast<int32_t>(uint64_t(a.wave.nAvgBytesPerSec) * 8 / 1000);
      a.khz = static_cast<int32_t>(a.wave.nSamplesPerSec / 1000);
      a.channels = a.wave.nChannels;
      a.bits = a.wave.wBitsPerSample;
      auto at = std::lower_bound(formats_.begin(), formats_.end(), a,
                                 [&key](const AudioInfo& x, const AudioInfo& y) { return key(x) < key(y); });
      if (at == formats_.end() || key(*at) != key(a)) formats_.insert(at, a);  // an equal one appears once
    }
    DeleteMediaType(mt);
  }
  const std::u16string kbps = PubString(kKbps), khz = PubString(kKhz), bits = PubString(kBits),
                       mono = PubString(kMono), stereo = PubString(kStereo);
  int chosen = 0;
  for (size_t i = 0; i < formats_.size(); ++i) {
    const AudioInfo& a = formats_[i];
    std::u16string text = Num(a.kbps) + u" " + kbps + u",  " + Num(a.khz) + u" " + khz + u",  ";
    if (a.bits) text += Num(a.bits) + u" " + bits + u",  ";
    text += a.channels == 1 ? mono : a.channels == 2 ? stereo : Num(a.channels) + u" " + stereo;
    // Inserting at a given position keeps the order of formats_ even in a sorted list, where
    // adding would not.
    SendMessageW(combo, CB_INSERTSTRING, i, reinterpret_cast<LPARAM>(text.c_str()));
    SendMessageW(combo, CB_SETITEMDATA, i, static_cast<LPARAM>(i));
    // Compares in the rounded units of the list: a stored 1411200 and 44100 match an entry with
    // 1411 and 44. Without a match the first format is selected.
    if (a.channels == channels_ && a.kbps == audioRate_ / 1000 && a.khz == samples_ / 1000 && a.bits == bits_ &&
        chosen == 0)
      chosen = static_cast<int>(i);
  }
  SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(chosen), 0);
}

void CCustomCodecsDlg::UpdateFrameSize() {
  const LRESULT at = SendDlgItemMessageW(hwnd_, kSize, CB_GETCURSEL, 0, 0);
  // Without a valid selection the previous width and height stay.
  if (at < 0 || at > 4) return;
  width_ = kSizes[at][0];
  height_ = kSizes[at][1];
}

// The default text is shown in place of a number, and ApplyAndClose compares against the same
// string to avoid reading it as a rate. A rate of 0 shows as an empty box.
void CCustomCodecsDlg::UpdateDataRateBox() {
  if (defaultRate_) {
    SetItemText(kDataRate, PubString(kDefaultRateText));
    Enable(kDataRate, false);
  } else {
    SetItemText(kDataRate, kbytes_ ? Num(kbytes_) : u"");
    Enable(kDataRate, true);
  }
}

// Sets the controls for the current uncompressed_ and, when it is true, the forced audio members
// as well. It does not refill lists, so UncompressedClicked does that afterwards.
void CCustomCodecsDlg::UncompressedControls() {
  if (uncompressed_) {
    for (int id : {kShowAll, 14081, kVideoCodec, kConfigure, 14072, kQuality, kQualityText, 14075, kDataRate, 14076,
                   kDefaultRate, kAudioCodec, kDvType1, kDvType2})
      Enable(id, false);
    for (int id : {kAudioFormat, kFrameRate, kSize}) Enable(id, true);
    audioMoniker_ = kPcm;
    // 44100 samples of 2 channels at 16 bits make 1411200 bits a second. The 1411000 here matches
    // as well, because FillAudioFormats compares after dividing by 1000.
    channels_ = 2, audioRate_ = 1411000, samples_ = 44100, bits_ = 16;
    // Brings back the size selected before DV. It must come before dv_ is cleared, which would
    // skip it, and before UpdateFrameSize, which reads the selection.
    if (dv_ && sizeBeforeDv_ >= 0) SendDlgItemMessageW(hwnd_, kSize, CB_SETCURSEL, static_cast<WPARAM>(sizeBeforeDv_), 0);
    SetItemText(kDataRate, u"");
    dv_ = false;
    UpdateFrameSize();
  } else {
    for (int id : {kShowAll, 14081, kVideoCodec, kAudioCodec, 14080, 14075, 14076, kDvType1, kDvType2}) Enable(id, true);
    // Undoes the line above for this one box when the codec file could not be used.
    if (locked_) Enable(kShowAll, false);
    UpdateDataRateBox();
  }
}

void CCustomCodecsDlg::UncompressedClicked() {
  if (Checked(kUncompressed)) {
    uncompressed_ = true;
    // Sets the forced audio members first, as the next two calls select the codec and format from
    // them.
    UncompressedControls();
    SelectAudioCodecByMoniker();
    FillAudioFormats();
    SendDlgItemMessageW(hwnd_, kVideoCodec, CB_RESETCONTENT, 0, 0);
  } else {
    uncompressed_ = false;
    // The video list was emptied on entering this mode, so it is filled again before
    // VideoCodecChanged reads its selection.
    FillCodecs(true);
    UncompressedControls();
    VideoCodecChanged();
  }
}

// Binds the selected codec into filter_ and derives from it which controls can be used.
// ConfigureCodec later works on this same filter. A DV codec fixes size, frame rate and audio;
// another codec gives those controls back.
void CCustomCodecsDlg::VideoCodecChanged() {
  quality_ = dataRate_ = false;
  const CodecInfo* codec = Chosen(true);
  filter_.Reset();
  if (codec) BindCompressor(codec->moniker, filter_.Out());
  LONG caps = 0;
  if (codec && profiles_ && SUCCEEDED(profiles_->GetCompressorCaps(codec->moniker, &caps))) {
    // Bit 1 of caps stands for quality and bit 2 for data rate, so a value of 3 enables both. When
    // the caps cannot be read, both stay off.
    quality_ = (caps & 1) != 0;
    dataRate_ = (caps & 2) != 0;
  }
  ComPtr<IAMVfwCompressDialogs> dialogs;
  Enable(kConfigure, filter_ && SUCCEEDED(QueryAs(filter_.Get(), dialogs.Out())) &&
                         dialogs->ShowDialog(VfwCompressDialog_QueryConfig, nullptr) == S_OK);
  if (filter_ && ProducesDv(filter_.Get())) {
    for (int id : {kSize, kFrameRate, kAudioCodec, kAudioFormat}) Enable(id, false);
    Enable(kDvType1, true);
    Enable(kDvType2, true);
    QueryAs(filter_.Get(), dvEnc_.Out());
    audioMoniker_ = kPcm;
    // 48000 samples of 2 channels at 16 bits make 1536000 bits a second.
    channels_ = 2, audioRate_ = 1536000, samples_ = 48000, bits_ = 16;
    // Stored only on entering DV mode. Going from one DV codec to another would otherwise replace
    // the user's size with a DV size.
    if (!dv_) sizeBeforeDv_ = static_cast<int32_t>(SendDlgItemMessageW(hwnd_, kSize, CB_GETCURSEL, 0, 0));
    // A format from the profile wins; otherwise the encoder is asked, and NTSC is used if that
    // gives nothing. The format then decides the size entry and the 25 or 30 frames a second.
    if (dvFormat_ == 0 && dvEnc_) {
      INT format = 0, dvFormat = 0, resolution = 0;
      if (SUCCEEDED(dvEnc_->get_IFormatResolution(&format, &dvFormat, &resolution, FALSE, nullptr))) dvFormat_ = format;
    }
    if (dvFormat_ == 0) dvFormat_ = DVENCODERVIDEOFORMAT_NTSC;
    const bool pal = dvFormat_ == DVENCODERVIDEOFORMAT_PAL;
    SendDlgItemMessageW(hwnd_, kSize, CB_SETCURSEL, pal ? 4 : 3, 0);
    fps_ = pal ? 25 : 30;
    SetItemText(kFrameRate, Num(fps_));
    SelectAudioCodecByMoniker();
    FillAudioFormats();
    // Overrides the caps read above, since quality and data rate are not adjustable in DV mode.
    quality_ = dataRate_ = false;
    dv_ = true;
    UpdateFrameSize();
    Check(kDvType1, dvType_ == 1);
    Check(kDvType2, dvType_ == 2);
  } else {
    for (int id : {kSize, kFrameRate, kAudioCodec, kAudioFormat}) Enable(id, true);
    Enable(kDvType1, false);
    Enable(kDvType2, false);
    if (dv_ && sizeBeforeDv_ >= 0) SendDlgItemMessageW(hwnd_, kSize, CB_SETCURSEL, static_cast<WPARAM>(sizeBeforeDv_), 0);
    dv_ = false;
    UpdateFrameSize();
  }
  for (int id : {14072, kQuality, kQualityText}) Enable(id, quality_);
  if (quality_) {
    // A negative value means no stored quality and starts at 75%. Adding 0.5 rounds to the nearest
    // step: 0.29 * 100 can come out just below 29, and plain truncation would show 28.
    if (vidQuality_ < 0) vidQuality_ = 0.75;
    const int pos = static_cast<int>(vidQuality_ * 100 + 0.5);
    SendDlgItemMessageW(hwnd_, kQuality, TBM_SETPOS, TRUE, pos);
    SetItemText(kQualityText, Num(pos) + u"%");
  }
  // A codec without a data rate setting is forced to the default rate, so an earlier number cannot
  // be saved for it.
  if (!dataRate_) {
    Check(kDefaultRate, true);
    defaultRate_ = true;
    UpdateDataRateBox();
  }
  Enable(kDefaultRate, dataRate_);
}

// Opens the codec's own dialog and keeps its state as a block of bytes for ApplyAndClose.
void CCustomCodecsDlg::ConfigureCodec() {
  ComPtr<IAMVfwCompressDialogs> dialogs;
  if (!filter_ || FAILED(QueryAs(filter_.Get(), dialogs.Out())) ||
      dialogs->ShowDialog(VfwCompressDialog_QueryConfig, nullptr) != S_OK)
    return;
  dialogs->ShowDialog(VfwCompressDialog_Config, hwnd_);
  INT size = 0;
  // A null buffer asks for the size alone. Sizes of 0, below 0 or above 65536 are refused before
  // memory is reserved.
  if (FAILED(dialogs->GetState(nullptr, &size)) || size <= 0 || size > 65536) return;
  std::vector<uint8_t> block(static_cast<size_t>(size));
  // The state goes into a local block first, so a failed or differently sized read leaves the
  // earlier state unchanged.
  if (SUCCEEDED(dialogs->GetState(block.data(), &size)) && size == static_cast<INT>(block.size()))
    dialogState_ = std::move(block);
}

// Checks the input, writes the whole profile and closes. Both checks that can keep the dialog open
// return before the first write, so a refused OK leaves the profile unchanged. Settings that do
// not apply are removed, so values of an earlier choice do not stay behind.
void CCustomCodecsDlg::ApplyAndClose() {
  int32_t fps = 0;
  if (!PubReadInteger(ItemText(kFrameRate, 32), &fps) || fps < 1 || fps > 100) {
    MessageBeep(0);
    Box(kFrameRateText, {}, kCaption, 0);
    Focus(kFrameRate);
    return;
  }
  fps_ = fps;
  const std::u16string rateText = ItemText(kDataRate, 20);
  int32_t kbytes = 0;
  if (rateText != PubString(kDefaultRateText) && !rateText.empty()) kbytes = PubAtoi(rateText);
  if (uncompressed_) {
    // Width x height x frames x 24 bits: 320x240 at 30 gives 55296000. The product is formed in 64
    // bits, and the largest listed size at 100 frames, 995328000, fits the stored type.
    psetf(profile_, "BitRate%ui", static_cast<uint32_t>(int64_t(height_) * width_ * fps_ * 24));
  } else if (dv_) {
    psetf(profile_, "BitRate%ui", static_cast<uint32_t>(kDvBitRate));
  } else if (!dataRate_ || defaultRate_) {
    Remove(profile_, "BitRate");
  } else if (rateText.empty()) {
    Box(kDataRateMissing, {}, kCaption, 0);
    return;
  } else {
    // Converts kilobytes back to bits per second: 300 gives 2400000.
    psetf(profile_, "BitRate%ui", static_cast<uint32_t>(int64_t(kbytes) * 8000));
  }
  psetf(profile_, "UseDefBitRate%i UnCompressed%i", defaultRate_ ? 1 : 0, uncompressed_ ? 1 : 0);
  const CodecInfo* video = uncompressed_ ? nullptr : Chosen(true);
  if (uncompressed_ || !video) {
    filter_.Reset();
    Remove(profile_, "AviVidCodecCLSIDName");
    Remove(profile_, "VidCodecDisplayName");
  } else {
    psetf(profile_, "AviVidCodecCLSIDName%S VidCodecDisplayName%S", video->moniker.c_str(), video->shown.c_str());
  }
  // With no audio codec selected, the stored audio keys stay as they were.
  if (const CodecInfo* audio = Chosen(false))
    psetf(profile_, "AviAudCodecCLSIDName%S AudCodecDisplayName%S", audio->moniker.c_str(), audio->shown.c_str());
  if (dv_) {
    psetf(profile_, "IsDV%i DVEncoderVideoFormat%i DVType%i", 1, dvFormat_ ? dvFormat_ : DVENCODERVIDEOFORMAT_NTSC,
          Checked(kDvType1) ? 1 : 2);
  } else {
    dvEnc_.Reset();
    // The keys are removed, not set to 0, because OnInit takes the mere presence of IsDV as DV.
    for (const char* key : {"DVEncoderVideoFormat", "IsDV", "DVType"}) Remove(profile_, key);
  }
  psetf(profile_, "Width%i Height%i FrameRate%i", width_, height_, fps_);
  const double quality = static_cast<double>(SendDlgItemMessageW(hwnd_, kQuality, TBM_GETPOS, 0, 0)) / 100.0;
  if (!quality_ || uncompressed_) Remove(profile_, "VidQuality");
  else psetf(profile_, "VidQuality%d", quality);
  if (!dialogState_.empty())
    profile_->SetProp(QBATOM_DATA, 0, AtomFromName("VFWCompDlgState"), dialogState_.data(),
                      static_cast<uint32_t>(dialogState_.size()));
  else
    Remove(profile_, "VFWCompDlgState");
  const LRESULT at = SendDlgItemMessageW(hwnd_, kAudioFormat, CB_GETCURSEL, 0, 0);
  // The list position is used directly as the index into formats_.
  if (at >= 0 && static_cast<size_t>(at) < formats_.size()) {
    const WAVEFORMATEX& w = formats_[static_cast<size_t>(at)].wave;
    psetf(profile_,
          "Channels%i AudBitRate%i Samples%i WaveFromat_FormatTag%i WaveFromat_BlockAlign%i "
          "WaveFromat_BitsPerSample%i WaveFromat_cbSize%i",
          int32_t(w.nChannels), int32_t(w.nAvgBytesPerSec * 8), int32_t(w.nSamplesPerSec), int32_t(w.wFormatTag),
          int32_t(w.nBlockAlign), int32_t(w.wBitsPerSample), int32_t(w.cbSize));
  }
  // The list filter is a preference of the live settings and not part of the profile.
  if (live_) psetf(live_, "ShowAllAviCodecs%i", showAll_ ? 1 : 0);
  // The save result goes to the trace call and nowhere else; the dialog closes with IDOK either
  // way.
  PubTraceCall("SaveAviCustomProfile", profiles_->SaveAviCustomProfile(u""));
  End(IDOK);
}

bool CCustomCodecsDlg::OnCommand(int id, int code) {
  if (code == CBN_SELCHANGE) {
    if (id == kSize) UpdateFrameSize();
    else if (id == kVideoCodec) dialogState_.clear(), VideoCodecChanged();
    else if (id == kAudioCodec) FillAudioFormats();
    else return false;
    return true;
  }
  if (code != BN_CLICKED) return false;
  switch (id) {
    case IDOK: ApplyAndClose(); return true;
    case kUncompressed: UncompressedClicked(); return true;
    case kConfigure: ConfigureCodec(); return true;
    case kShowAll:
      if (Checked(kShowAll)) {
        Box(kShowAllText, {}, kShowAllCaption, 0);
        showAll_ = true;
      } else {
        showAll_ = false;
      }
      // With showAll_ off, FillCodecs may find no usable list and turn it on again through
      // FallBackToAll.
      if (!uncompressed_) FillCodecs(true);
      FillCodecs(false);
      return true;
    case kHelp: PubOpenHelpTopic(u"ID_HELP_CUSTOMAVI"); return true;
    case kDefaultRate:
      defaultRate_ = Checked(kDefaultRate);
      UpdateDataRateBox();
      return true;
    default: return false;
  }
}

bool CCustomCodecsDlg::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR* result) {
  // Dragging the slider updates the text alone; the value is read from the slider on OK.
  if (msg == WM_HSCROLL) {
    const int pos = static_cast<int>(SendDlgItemMessageW(hwnd_, kQuality, TBM_GETPOS, 0, 0));
    SetItemText(kQualityText, Num(pos) + u"%");
    *result = 0;
    return true;
  }
  if (msg != WM_CTLCOLORSTATIC) return false;
  *result = CtlColor(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam), 14143);
  return *result != 0;
}
