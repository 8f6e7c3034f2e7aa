/*
 * Edits the settings of a Windows Media streamer in a modal dialog. Opening copies the settings
 * into members and from there into the controls; applying reads the controls back, has the
 * streamer apply a changed profile and then writes changed settings. Two flags record what is
 * still waiting to be written, settings or profile, and they decide whether the buttons are
 * enabled. A third flag is raised while code fills the edits, so that its own changes are not
 * taken for the user's.
 */
#include "studio/publishing/LiveStreamingWMDlg.h"

#include "platform/win32/WideChar.h"
#include "studio/app/AppProps.h"
#include "studio/control/LiveStreaming.h"
#include "studio/properties/Atom.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/publishing/LiveCredentials.h"
#include "studio/publishing/LiveStreamingFlvDlg.h"
#include "studio/publishing/PublishHost.h"

namespace {

constexpr int kPush = 10027, kPull = 10028, kAutoRemove = 10030, kRemember = 10041, kServer = 10037, kPoint = 10029,
              kTemplateEdit = 10023, kPort = 10038, kUser = 10026, kPassword = 10024, kEditProfile = 10022,
              kProfileControl = 10025, kApply = 10035;
// Controls enabled together with the push check box. The push and pull check boxes are in neither
// list, so they stay usable.
constexpr int kPushGroup[] = {10030, 10034, 10037, 10031, 10029, 10032, 10023, 10041, 10039, 10026, 10040, 10024};
constexpr int kPullGroup[] = {10038, 10036};
constexpr UINT kPlaceholder = 10011;
constexpr size_t kPasswordChars = 259;

std::u16string Text(IQBPropertySet* set, const char* key) {
  std::u16string v;
  if (!set || FAILED(pgetf(set, key, &v))) v.clear();
  return v;
}

int32_t Int(IQBPropertySet* set, const char* key, int32_t fallback) {
  int32_t v = fallback;
  if (!set || FAILED(pgetf(set, key, &v))) v = fallback;
  return v;
}

}  // namespace

HRESULT PubEditWindowsMediaStreaming(IQBPropertySet* settings, IQBLiveStreaming* streamer) {
  CQBLiveStreamingWMDlg dialog(settings, streamer);
  // Cancel gives S_FALSE even if Apply has already written the settings.
  return dialog.DoModal(GetActiveWindow()) == IDOK ? S_OK : S_FALSE;
}

CQBLiveStreamingWMDlg::CQBLiveStreamingWMDlg(IQBPropertySet* settings, IQBLiveStreaming* streamer)
    : CPubModalDlg(kTemplate), settings_(settings), streamer_(streamer) {
  // The settings are held by a reference but the streamer is not, so the caller must keep it alive
  // until the dialog ends.
  if (settings_) settings_->AddRef();
}

CQBLiveStreamingWMDlg::~CQBLiveStreamingWMDlg() {
  if (settings_) settings_->Release();
}

INT_PTR CQBLiveStreamingWMDlg::OnInit() {
  Show(kApply, false);
  push_ = Int(settings_, "EnablePushStreaming%i", 0) != 0;
  pull_ = Int(settings_, "EnablePullStreaming%i", 0) != 0;
  Check(kPush, push_);
  Check(kPull, pull_);
  Check(kAutoRemove, Int(settings_, "PubPointAutoRemove%i", 0) != 0);
  server_ = Text(settings_, "ServerName%S");
  point_ = Text(settings_, "PublishingPoint%S");
  template_ = Text(settings_, "PubPointTemplate%S");
  user_ = Text(settings_, "UserName%S");
  const bool remember = Int(settings_, "RememberPass%i", 0) != 0;
  Check(kRemember, remember);
  password_.clear();
  // A stored password is read only when RememberPass is set; a failed read leaves the edit empty.
  if (remember && settings_ && !ProtectedStringProperty(settings_, "Password").Get(password_)) password_.clear();
  profilePath_ = PubLiveProfilePath(settings_);
  port_ = Int(settings_, "PortNumber%i", 8080);
  placeholder_ = PubString(kPlaceholder);
  MakeTooltips({10027, 10030, 10037, 10029, 10023, 10028, 10038, 10025, 10021, 10022, 10041, 10026, 10024});
  MoveTextsIn();
  // Setting the edits counts as their change: the settings start changed.
  settingsChanged_ = true;
  UpdateEnabling();
  return TRUE;
}

void CQBLiveStreamingWMDlg::MoveTextsIn() {
  // Setting an edit's text sends EN_CHANGE at once, and OnCommand ignores it while filling_ is
  // set.
  filling_ = true;
  SetItemText(kServer, server_);
  SetItemText(kPoint, point_);
  SetItemText(kTemplateEdit, template_.empty() ? placeholder_ : template_);
  SetItemText(kPort, Utf8ToUtf16(std::to_string(port_)));
  SetItemText(kUser, user_);
  SetItemText(kPassword, password_);
  filling_ = false;
}

// The port is checked before the user name and password are read, so after false the members are
// only partly refreshed. Both change flags are left as they were, and the entries remain pending.
bool CQBLiveStreamingWMDlg::ReadBack() {
  server_ = ItemText(kServer, 1024);
  point_ = ItemText(kPoint, 1024);
  template_ = ItemText(kTemplateEdit, 1024);
  // The placeholder is display text only and must not reach the settings as a template name.
  if (template_ == placeholder_) template_.clear();
  int32_t port = 0;
  if (!PubReadInteger(ItemText(kPort, 32), &port)) {
    MessageBeep(0);
    Focus(kPort);
    return false;
  }
  port_ = port;
  user_ = ItemText(kUser, 1024);
  password_ = ItemText(kPassword, static_cast<int>(kPasswordChars));
  return true;
}

void CQBLiveStreamingWMDlg::UpdateEnabling() {
  for (int id : kPushGroup) Enable(id, push_);
  for (int id : kPullGroup) Enable(id, pull_);
  Enable(kApply, settingsChanged_ || profileChanged_);
  Enable(IDOK, settingsChanged_ || profileChanged_);
}

void CQBLiveStreamingWMDlg::ApplySteps() {
  if (!ReadBack()) return;
  if (profileChanged_) {
    // The path has to be in the settings first, because ApplyProfile takes no argument and works
    // from them.
    if (settings_) psetf(settings_, "StreamingProfilePath%S", profilePath_.c_str());
    const HRESULT hr = streamer_ ? streamer_->ApplyProfile() : E_FAIL;
    if (streamer_) PubTraceCall("ApplyProfile", hr);
    // A failure keeps the flag set, so another Apply tries the profile again.
    profileChanged_ = FAILED(hr);
  }
  if (settingsChanged_ && settings_) {
    psetf(settings_, "EnablePushStreaming%i EnablePullStreaming%i", push_ ? 1 : 0, pull_ ? 1 : 0);
    psetf(settings_, "ServerName%S PublishingPoint%S PubPointTemplate%S", server_.c_str(), point_.c_str(),
          template_.c_str());
    psetf(settings_, "PubPointAutoRemove%i", Checked(kAutoRemove) ? 1 : 0);
    psetf(settings_, "UserName%S", user_.c_str());
    if (Checked(kRemember)) {
      ProtectedStringProperty(settings_, "Password").Set(password_);
      psetf(settings_, "RememberPass%i", 1);
    } else {
      settings_->RemoveProp(AtomFromName("Password"), 0, static_cast<uint32_t>(-1), true);
      psetf(settings_, "RememberPass%i", 0);
    }
    // This step is optional: the cast gives null for a missing streamer or one without the
    // interface, and nothing is called.
    if (auto* credentials = dynamic_cast<ILiveCredentials*>(streamer_)) {
      credentials->UseCredentials(password_);
      PubTraceCall("UseCredentials", S_OK);
    }
    psetf(settings_, "PortNumber%i", port_);
    settingsChanged_ = false;
  }
  if (!settingsChanged_ && !profileChanged_) Enable(kApply, false);
}

bool CQBLiveStreamingWMDlg::OnCommand(int id, int code) {
  // While code fills the edits, commands count as handled and change nothing, except that OK and
  // Cancel are reported as not handled.
  if (filling_) return id != IDOK && id != IDCANCEL;
  if (code == EN_CHANGE) {
    if (id == kServer || id == kPoint || id == kPort || id == kTemplateEdit) {
      Enable(kApply, true);
      settingsChanged_ = true;
      return true;
    }
    if (id == kProfileControl) {
      Enable(kApply, true);
      profileChanged_ = true;
      return true;
    }
    return false;
  }
  if (id == kTemplateEdit && code == EN_SETFOCUS) {
    const std::u16string text = ItemText(kTemplateEdit, 1024);
    if (text == placeholder_ || text.empty()) {
      // Clearing the placeholder is not an edit by the user, so the flag hides its EN_CHANGE. The
      // same holds when the placeholder is put back on leaving the field.
      filling_ = true;
      SetItemText(kTemplateEdit, u"");
      filling_ = false;
    }
    return true;
  }
  if (id == kTemplateEdit && code == EN_KILLFOCUS) {
    const std::u16string text = ItemText(kTemplateEdit, 1024);
    if (text.empty() || text == placeholder_) {
      filling_ = true;
      SetItemText(kTemplateEdit, placeholder_);
      filling_ = false;
    }
    return true;
  }
  // Enter and Escape arrive as IDOK and IDCANCEL with code 0, which equals BN_CLICKED, and so pass
  // this test.
  if (code != BN_CLICKED) return false;
  switch (id) {
    case kPush:
    case kPull:
      (id == kPush ? push_ : pull_) = Checked(id);
      settingsChanged_ = true;
      UpdateEnabling();
      return true;
    case kAutoRemove:
    case kRemember:
      Enable(kApply, true);
      settingsChanged_ = true;
      return true;
    case kEditProfile:
      // The Windows Media Encoder's profile editor is not installed here.
      return true;
    case kApply: ApplySteps(); return true;
    case IDOK:
      ApplySteps();
      // A refused port leaves settingsChanged_ set, which keeps the dialog open for a correction.
      if (!settingsChanged_) End(IDOK);
      return true;
    case IDCANCEL: End(IDCANCEL); return true;
    default: return false;
  }
}

bool CQBLiveStreamingWMDlg::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR* result) {
  if (msg != WM_CTLCOLORSTATIC) return false;
  *result = CtlColor(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam), 0);
  // A null brush counts as not handled, so default processing picks the colours.
  return *result != 0;
}
