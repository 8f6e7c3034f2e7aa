/*
 * Edits the options of a published web page, such as its titles, footers, layout, player controls
 * and volume. LoadPage fills members and controls from the settings and replaces missing or
 * unusable values; OnCommand then keeps the choice members current, and UpdateWebControls redraws
 * whatever depends on them. Text, volume, auto start and movie controls are read from the controls
 * only in SavePage, which writes everything back. A folder recorded in the settings is removed
 * when the page loads or the wizard is cancelled.
 */
#include <unistd.h>

#include "platform/resources/Resources.h"
#include "platform/ui/DialogService.h"
#include "platform/win32/WideChar.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/publishing/PubPages.h"
#include "studio/publishing/PublishHost.h"
#include "studio/publishing/PublishSettings.h"

namespace {

// Hidden as a group unless advanced_ is set. A hidden control keeps its value, and SavePage still
// stores it.
constexpr int kAdvanced[] = {14143, 14327, 14328, 14139, 14362, 14396, 14144, 14394, 14146, 14354, 14392, 14145, 14352};
// The order is the WebTemplate number, 0 to 4, and the previews loaded from 14398 onwards follow
// it too.
constexpr UINT kLayouts[] = {14388, 14389, 14390, 14391, 14395};
constexpr UINT kMovieControls[] = {14355, 14356, 14357, 14358};
// The second number indexes both the texts array in SavePage and kTextKeys: 14352 has 4 and is
// saved as WebKeywords. The three must change together.
constexpr int kTextBoxes[][2] = {{14332, 0}, {14342, 1}, {14360, 2}, {14361, 3}, {14352, 4}, {14362, 5}};
constexpr const char* kTextKeys[] = {"WebTitle1", "WebTitle2", "WebFoot1", "WebFoot2", "WebKeywords", "WebStartupURL"};

}  // namespace

CPubWebDlg::~CPubWebDlg() {
  if (showWizard_) showWizard_->Release();
  for (HBITMAP preview : previews_)
    if (preview) DeleteObject(preview);
}

bool CPubWebDlg::OnInitPage() {
  // The temporary string lives until the call returns, which is enough because the message is sent
  // synchronously.
  for (UINT id : kLayouts) SendDlgItemMessageW(hwnd_, 14383, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(PubString(id).c_str()));
  for (UINT id : kMovieControls)
    SendDlgItemMessageW(hwnd_, 14354, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(PubString(id).c_str()));
  SendDlgItemMessageW(hwnd_, 14394, TBM_SETTICFREQ, 5, 0);
  for (int i = 0; i < 5; ++i) previews_[i] = LoadBitmapW(GetResourcePackModule(), MAKEINTRESOURCEW(14398 + i));
  SetWindowPos(Item(14407), nullptr, 0, 0, 114, 87, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  return true;
}

void CPubWebDlg::RemoveCreatedWebFolder() {
  std::u16string folder;
  // Despite its name the key holds a path, not a flag. rmdir removes only an empty directory, so a
  // folder with files in it stays; the key is dropped in either case.
  if (TextIfPresent("WebDirExists", &folder) && !folder.empty()) ::rmdir(Utf16ToUtf8(folder).c_str());
  Remove("WebDirExists");
}

LRESULT CPubWebDlg::LoadPage() {
  RemoveCreatedWebFolder();
  advanced_ = ReadPubFlag(settings_, "WebShowAdvanced", false);
  useStyle_ = ReadPubFlag(settings_, "WebUseStyle", true);
  Check(14376, useStyle_);
  // LoadPage can find a set from an earlier load, so that reference is given up before a new one
  // is taken.
  if (showWizard_) showWizard_->Release();
  showWizard_ = nullptr;
  if (FAILED(pgetf(settings_, "ShowWizard%p", &showWizard_)) || !showWizard_) {
    showWizard_ = nullptr;
    const HRESULT hr = CreatePropertySet(&showWizard_);
    if (FAILED(hr) || !showWizard_) return FAILED(hr) ? hr : E_FAIL;
    psetf(settings_, "ShowWizard%p", showWizard_);
  }
  header_ = ReadPubFlag(settings_, "WebHeader", true);
  Check(14343, header_);
  std::u16string title;
  // The first title that is neither empty nor longer than 259 characters wins. Clearing a rejected
  // one keeps it from slipping past the empty test below, which falls back to a resource string.
  for (const char* key : {"WebTitle1", "Title", "ShowName"})
    if (TextIfPresent(key, &title) && !title.empty() && title.size() < 260) break;
    else title.clear();
  if (title.empty()) title = PubString(14331);
  SetItemText(14332, title);
  SetItemText(14342, Text("WebTitle2"));
  footer_ = ReadPubFlag(settings_, "WebFooter", false);
  Check(14351, footer_);
  SetItemText(14360, Text("WebFoot1"));
  SetItemText(14361, Text("WebFoot2"));
  uint32_t v = 0;
  if (FAILED(pgetf(settings_, "WebResolution%ui", &v))) SetUInt("WebResolution", v = 1);
  resolution_ = v;
  Check(14328, resolution_ == 2);
  // Any value other than 2 is shown as 14327, so one of the two buttons is always checked.
  Check(14327, resolution_ != 2);
  // Out-of-range values take the default instead of the nearest limit: a stored 7 becomes 3. The
  // volume below works the same way, where 150 becomes 75 and not 100.
  if (FAILED(pgetf(settings_, "WebTemplate%ui", &v)) || v > 4) SetUInt("WebTemplate", v = 3);
  template_ = v;
  SendDlgItemMessageW(hwnd_, 14383, CB_SETCURSEL, template_, 0);
  SetItemText(14362, Text("WebStartupURL"));
  if (FAILED(pgetf(settings_, "WebVolume%ui", &v)) || v > 100) SetUInt("WebVolume", v = 75);
  volume_ = v;
  SendDlgItemMessageW(hwnd_, 14394, TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
  SendDlgItemMessageW(hwnd_, 14394, TBM_SETPOS, TRUE, static_cast<LPARAM>(volume_));
  if (FAILED(pgetf(settings_, "WebMovieControls%ui", &v))) SetUInt("WebMovieControls", v = 0);
  // Here a value that is too large is clamped: 9 becomes 3, the last entry, while a missing one
  // has already become 0.
  if (v > 3) SetUInt("WebMovieControls", v = 3);
  movieControls_ = v;
  SendDlgItemMessageW(hwnd_, 14354, CB_SETCURSEL, movieControls_, 0);
  autoStart_ = ReadPubFlag(settings_, "WebAutoStartVideo", true);
  Check(14392, autoStart_);
  SetItemText(14352, Text("WebKeywords"));
  UpdateWebControls();
  return 0;
}

void CPubWebDlg::UpdateWebControls() {
  // No style callback reaches the publisher here: the style button stays disabled.
  Enable(14353, false);
  std::u16string name;
  if (!useStyle_) name = PubString(14363);
  else if (!showWizard_ || FAILED(pgetf(showWizard_, "SWCustomStyle%S", &name))) name = PubString(14377);
  SetItemText(14334, name);
  // Disabling a box does not clear it, so turning the header or footer on again brings the typed
  // text back.
  Enable(14332, header_);
  Enable(14342, header_);
  Enable(14360, footer_);
  Enable(14361, footer_);
  Enable(14362, template_ != 3 && template_ != 4);
  // Without a loaded preview the control keeps the picture it already has.
  if (template_ < 5 && previews_[template_])
    SendDlgItemMessageW(hwnd_, 14406, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(previews_[template_]));
  for (int id : kAdvanced) Show(id, advanced_);
  SetItemText(14403, PubString(advanced_ ? 14405 : 14404));
}

HRESULT CPubWebDlg::SavePage() {
  std::u16string texts[6];
  // The limit of 259 matches the tests for fewer than 260 characters elsewhere on this page.
  for (const auto& [id, index] : kTextBoxes) texts[index] = ItemText(id, 259);
  const LRESULT sel = SendDlgItemMessageW(hwnd_, 14354, CB_GETCURSEL, 0, 0);
  // CB_GETCURSEL gives -1 when nothing is selected; stored unsigned, that would become a huge
  // number, so 0 is used.
  movieControls_ = sel < 0 ? 0 : static_cast<uint32_t>(sel);
  autoStart_ = Checked(14392);
  volume_ = static_cast<uint32_t>(SendDlgItemMessageW(hwnd_, 14394, TBM_GETPOS, 0, 0));
  std::u16string style;
  // When no usable style name exists the key is removed, so that one from an earlier save does not
  // linger.
  if (showWizard_ && SUCCEEDED(pgetf(showWizard_, "SWStyleName%S", &style)) && style.size() < 260)
    SetText("WebStyle", style);
  else
    Remove("WebStyle");
  SetBool("WebShowAdvanced", advanced_);
  SetBool("WebUseStyle", useStyle_);
  SetBool("WebHeader", header_);
  SetBool("WebFooter", footer_);
  for (int i = 0; i < 6; ++i) SetText(kTextKeys[i], texts[i]);
  SetUInt("WebResolution", resolution_);
  SetUInt("WebTemplate", template_);
  SetUInt("WebMovieControls", movieControls_);
  SetUInt("WebVolume", volume_);
  SetBool("WebAutoStartVideo", autoStart_);
  return 0;
}

void CPubWebDlg::BrowseStartupPicture() {
  std::u16string url = ItemText(14362, 259);
  plvui::FileRequest request;
  request.owner = hwnd_;
  // An address (a ':' after the third character) is no initial file name.
  const size_t colon = url.find(u':');
  // In c:/a.png the colon is at index 1 and the path is offered as the initial file; in http: it
  // is at index 4 and the name starts empty.
  request.fileName = colon != std::u16string::npos && colon > 2 ? std::u16string() : url;
  request.filters = {{PubString(14397) + u" (*.jpg; *.png; *.bmp; *.gif; *.swf;)", u"*.jpg; *.jpeg; *.png; *.bmp; *.gif; *.swf;"},
                     {PubString(14245) + u" (*.*)", u"*.*"}};
  std::u16string chosen;
  int filter = 1;
  // A cancelled dialog or a path of 260 characters or more leaves the box unchanged.
  if (!plvui::GetDialogService()->ChooseFile(request, &chosen, &filter) || chosen.size() >= 260) return;
  SetItemText(14362, chosen);
}

bool CPubWebDlg::OnCommand(int id, int code) {
  // Tested before the BN_CLICKED filter, which would otherwise drop the combo box notification.
  if (id == 14383 && code == CBN_SELCHANGE) {
    const LRESULT sel = SendDlgItemMessageW(hwnd_, 14383, CB_GETCURSEL, 0, 0);
    template_ = sel < 0 ? 0 : static_cast<uint32_t>(sel);
    UpdateWebControls();
    return true;
  }
  if (code != BN_CLICKED) return false;
  switch (id) {
    case 14327: resolution_ = 1; return true;
    case 14328: resolution_ = 2; return true;
    case 14343: header_ = Checked(14343), UpdateWebControls(); return true;
    case 14351: footer_ = Checked(14351), UpdateWebControls(); return true;
    case 14376: useStyle_ = Checked(14376), UpdateWebControls(); return true;
    case 14353: UpdateWebControls(); return true;
    case 14396: BrowseStartupPicture(); return true;
    // Only the member changes here; the setting WebShowAdvanced follows in SavePage.
    case 14403: advanced_ = !advanced_, UpdateWebControls(); return true;
    default: return false;
  }
}
