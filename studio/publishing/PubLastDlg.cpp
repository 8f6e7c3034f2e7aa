/*
 * Fills the wizard's closing summary: target, size and free space, title, video and audio format,
 * download times and, for some publish types, a thumbnail and the account quota. LoadPage hides
 * the controls, estimates the output size once and passes it to the steps that need it; each step
 * then shows what applies. The steps rely on publishType_, whatIndex_ and summary_, so these must
 * be set before they run. The page mainly reads the settings, but ShowTitle may write Title.
 */
#include "studio/shell/SettingsDialogs.h"
#include "platform/win32/WideChar.h"
#include "studio/imaging/ImageBuffer.h"
#include "studio/imaging/ImageOps.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/publishing/PubPages.h"
#include "studio/publishing/PubPropSheet.h"
#include "studio/publishing/PublishHost.h"
#include "studio/publishing/PublishSettings.h"
#include "studio/publishing/SizeTexts.h"

namespace {

// Any control that a step may show has to be listed here. LoadPage hides this list first, and a
// control left out would stay visible from an earlier activation with other settings.
constexpr int kAllControls[] = {14340, 14108, 14119, 14109, 14346, 14301, 14115, 14725, 14116, 14118, 14722,
                                14110, 14127, 14111, 14112, 14724, 14723, 14113, 14152, 14114, 14120, 14121,
                                14117, 14122, 14123, 14125, 14124, 14734, 14732, 14128, 14726, 14154, 13780, 13781};
constexpr int kDownloadControls[] = {14120, 14121, 14117, 14122, 14123, 14125, 14124};

std::u16string Num(int64_t v) { return Utf8ToUtf16(std::to_string(v)); }

// The path relative to the parent of the user's documents folder when it lies there.
std::u16string DocumentsRelative(const std::u16string& path) {
  // Trailing separators are dropped so that the prefix test and PubFolderOf below see the folder's
  // own name last.
  std::u16string documents = PubDocumentsFolder();
  while (!documents.empty() && (documents.back() == u'/' || documents.back() == u'\\')) documents.pop_back();
  // The character after the prefix must be a separator, or "/home/u/Documents2/a.avi" would pass
  // as lying in "/home/u/Documents".
  if (documents.empty() || path.compare(0, documents.size(), documents) != 0 ||
      (path.size() > documents.size() && path[documents.size()] != u'/' && path[documents.size()] != u'\\'))
    return path;
  // Cuts off the parent folder only: with "/home/u/Documents" the first 8 characters go, and
  // "/home/u/Documents/a.avi" is shown as "Documents/a.avi".
  return path.substr(PubFolderOf(documents).size());
}

}  // namespace

CPubLastDlg::~CPubLastDlg() {
  // The page owns the bitmap; the picture control only displays it.
  if (thumbnail_) DeleteObject(thumbnail_);
}

LRESULT CPubLastDlg::LoadPage() {
  for (int id : kAllControls) Show(id, false);
  publishType_ = Int("PublishType", 1);
  // The estimate is -1 when a needed value is missing, which is why later steps test for a size
  // above 0.
  const int64_t size = EstimateOutputBytes(nullptr, nullptr);
  summary_ = PubString(14713);
  if (publishType_ == 3) ShowThumbnail();
  if (publishType_ == 6) {
    ShowQuota(size);
    ShowThumbnail();
  }
  Show(14724, true);
  ShowTarget();
  ShowSizeAndSpace(size);
  ShowTitle();
  ShowVideo();
  ShowAudio();
  ShowDownloadTimes(size);
  return 0;
}

void CPubLastDlg::ShowTarget() {
  std::u16string shown = DocumentsRelative(targetFullname_);
  // Type 5 shows the target folder with a pattern in place of a single file name.
  if (publishType_ == 5) shown = PubFolderOf(shown) + u"*.*";
  SetItemText(14108, shown);
  SetItemText(14340, publishType_ == 5 ? PubString(14339) : PubFormat(14338, summary_));
  Show(14108, true);
  Show(14340, true);
}

void CPubLastDlg::ShowSizeAndSpace(int64_t size) {
  std::u16string shortText, exact;
  if (size > 0) {
    FormatByteSize(size, &shortText, &exact);
    SetItemText(14115, shortText);
    SetItemText(14301, PubFormat(14189, summary_));
  } else {
    SetItemText(14115, PubString(14220));
    SetItemText(14301, u"");
  }
  // The limit itself still passes: 3161614 bytes show no warning, 3161615 do.
  if (publishType_ == 2 && size > 3161614) {
    Show(14118, true);
  }
  FormatByteSize(static_cast<int64_t>(PubFreeBytes(PubFolderOf(targetFullname_))), &shortText, &exact);
  SetItemText(14116, shortText);
  for (int id : {14301, 14115, 14725, 14116}) Show(id, true);
}

void CPubLastDlg::ShowTitle() {
  std::u16string label, first, second;
  bool shown = true;
  if (publishType_ == 4) {
    label = PubString(14279);
    first = Text("DeviceName");
  } else if (publishType_ == 5) {
    label = PubString(14341);
    if (ReadPubFlag(settings_, "WebHeader", true)) {
      first = Text("WebTitle1");
      if (first.empty()) first = PubString(14212);
      second = Text("WebTitle2");
      if (second.empty()) second = PubString(14345);
    } else {
      first = PubString(14344);
    }
  } else {
    label = PubString(14337);
    if (whatIndex_ == 2) {
      // The title controls simply stay hidden, as LoadPage left them.
      shown = false;
    } else {
      first = Text("Title");
      // An empty or overlong title is replaced by ShowName, which is also stored as Title if it
      // fits. A ShowName of 300 characters leaves the stored Title alone and is only cut to 256
      // for display.
      if (first.empty() || first.size() > 256) {
        first = Text("ShowName");
        if (first.size() <= 256) SetText("Title", first);
      }
    }
  }
  if (first.size() > 256) first.resize(256);
  if (!shown) return;
  SetItemText(14119, label);
  SetItemText(14109, first);
  SetItemText(14346, second);
  for (int id : {14119, 14109, 14346}) Show(id, true);
}

void CPubLastDlg::ShowVideo() {
  std::u16string codec = Text("VidCodecDisplayName");
  const int32_t dvType = Int("DVType", 0);
  if (dvType > 0) codec += u" (" + PubString(14286) + u" " + Num(dvType) + u")";
  SetItemText(14110, codec);
  uint32_t rate = 0;
  pgetf(settings_, "BitRate%ui", &rate);
  std::u16string rateText;
  FormatBitRate(rate, &rateText);
  if (encodingType_ == 2) {
    uint32_t quality = 0;
    pgetf(settings_, "VBRQuality%ui", &quality);
    rateText += Num(quality) + u" %, " + PubString(14307);
  } else {
    if (Int("TwoPassEncoding", 0)) {
      rateText += u", " + PubString(14367);
      // This changes the member, not a local copy, so the line below picks string 14307 instead of
      // 14306.
      encodingType_ = 1;
    }
    rateText += u", " + PubString(encodingType_ == 0 ? 14306 : 14307);
  }
  SetItemText(14127, rateText);
  SetItemText(14111, Num(Int("FrameRate", 0)) + u" " + PubString(14213));
  int32_t width = Int("Width", 0), height = Int("Height", 0);
  // Each side falls back on its own: a width of 640 with no height is shown as "640 x 240".
  if (width <= 0) width = 320;
  if (height <= 0) height = 240;
  SetItemText(14112, Num(width) + u" x " + Num(height));
  for (int id : {14722, 14110, 14127, 14111, 14112, 14724}) Show(id, true);
}

void CPubLastDlg::ShowAudio() {
  SetItemText(14113, Text("AudCodecDisplayName"));
  uint32_t rate = 0;
  pgetf(settings_, "AudioBitrate%ui", &rate);
  // Integer division drops the remainder: 128000 gives 128. A rate of 0 shows string 14318 instead
  // of a number.
  std::u16string text = rate != 0 ? Num(rate / 1000) + PubString(14215) : PubString(14318);
  if (whatIndex_ != 2 && whatIndex_ != 4) {
    const int32_t type = Int("AudEncodingType", 0);
    if (type == 2) {
      uint32_t quality = 0;
      pgetf(settings_, "AudVBRQuality%ui", &quality);
      // The quality replaces the rate text instead of following it: a quality of 75 gives "75 %",
      // then string 14307.
      text = Num(quality) + u" %";
    }
    text += u", " + PubString(type == 0 ? 14306 : 14307);
  }
  SetItemText(14152, text);
  if (whatIndex_ != 1) {
    uint32_t samples = 0, channels = 0;
    pgetf(settings_, "AudioSamples%ui", &samples);
    pgetf(settings_, "Channels%ui", &channels);
    // Whole thousands only, so 44100 is shown as 44. Channel counts other than 1 and 2 add no
    // text.
    std::u16string line = Num(samples / 1000) + u" " + PubString(14217) + u" ";
    if (channels == 1) line += PubString(14218);
    else if (channels == 2) line += PubString(14219);
    SetItemText(14114, line);
    Show(14114, true);
  }
  for (int id : {14723, 14113, 14152}) Show(id, true);
}

void CPubLastDlg::ShowDownloadTimes(int64_t size) {
  const bool shown = (publishType_ == 2 || publishType_ == 3 || publishType_ == 5 || publishType_ == 6) && size > 0;
  if (shown) {
    // Each time is the size in bits divided by a line speed: 3,000,000 bytes are 24,000,000 bits,
    // which gives 600, 218 and 20 for the three speeds.
    const int64_t bits = size * 8;
    std::u16string text;
    FormatDuration(bits / 40000, &text, true);
    SetItemText(14117, text);
    FormatDuration(bits / 110000, &text, true);
    SetItemText(14123, text);
    FormatDuration(bits / 1200000, &text, true);
    SetItemText(14124, text);
  }
  for (int id : kDownloadControls) Show(id, shown);
}

void CPubLastDlg::ShowQuota(int64_t size) {
  SetItemText(14128, PubString(14038));
  IQBPropertySet* account = nullptr;
  int64_t max = 0, current = 0;
  // The account comes with a reference, released at the end of this block.
  if (SUCCEEDED(pgetf(settings_, "Vlogger%p", &account)) && account) {
    // Both values are needed for the remaining space; if either can't be read, only control 14128
    // is shown.
    if (SUCCEEDED(pgetf(account, "Quota_Max%L", &max)) && SUCCEEDED(pgetf(account, "Quota_Current%L", &current))) {
      std::u16string shortText, exact;
      FormatByteSize(max - current, &shortText, &exact);
      SetItemText(14734, shortText);
      Show(14734, true);
      Show(14732, true);
      // With a maximum of 1,000,000 and 800,000 in use, a size of 250,000 exceeds the 200,000 left
      // and shows the warning; exactly 200,000 doesn't.
      if (size > max - current) {
        SetItemText(14118, PubString(14089));
        Show(14118, true);
      }
    }
    account->Release();
  }
  Show(14128, true);
}

void CPubLastDlg::ShowThumbnail() {
  SetItemText(14154, PubString(14057));
  SetItemText(14726, PubFormat(14044, summary_));
  ImageBuffer picture;
  if (sheet_) sheet_->GetThumbnail(&picture);
  // Without a usable picture the earlier bitmap is kept and the controls are still shown.
  if (picture.width > 0 && picture.height > 0 && SUCCEEDED(ImageBuffer_Resize(&picture, 160, 120))) {
    if (thumbnail_) DeleteObject(thumbnail_);
    thumbnail_ = ImageBuffer_CreateDIBSection(&picture);
    if (thumbnail_) SendDlgItemMessageW(hwnd_, 13780, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(thumbnail_));
  }
  SetWindowPos(Item(13781), nullptr, 0, 0, 167, 127, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  for (int id : {13780, 14726, 14154}) Show(id, true);
  Show(13781, false);
}

HBRUSH CPubLastDlg::OnCtlColorStatic(HDC dc, HWND control) {
  // Only the warning text gets its own colours. The brush returned below belongs to the system and
  // must not be deleted.
  if (GetDlgCtrlID(control) != 14118) return nullptr;
  SetTextColor(dc, RGB(180, 0, 0));
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  SetBkMode(dc, TRANSPARENT);
  return GetSysColorBrush(COLOR_BTNFACE);
}

int CPubLastDlg::GetPrevPage() {
  // Tested first, because type 4 goes back to the transmit page whatever whatIndex_ holds.
  if (publishType_ == 4) return kPageDVTransmit;
  switch (whatIndex_) {
    case 1: return kPageRMHow;
    case 2: return kPageAviHow;
    case 3: return kPageFlvHow;
    default: return kPageHow;
  }
}

bool CPubLastDlg::OnCommand(int id, int code) {
  if (code != BN_CLICKED) return false;
  if (id == 14128) {
    // The cast is unchecked: the vlog pointer given to SetContext must have been an
    // IQBPubVlogCallback pointer. Without one, the click does nothing but still counts as handled.
    if (vlog_) static_cast<shell::IQBPubVlogCallback*>(vlog_)->OpenAccountPage();
    return true;
  }
  return id == 14154;
}
