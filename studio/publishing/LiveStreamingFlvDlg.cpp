/*
 * Runs the modal dialog in which the user sets address, stream name, login and encoder values for
 * a live streamer. OnInit copies the settings into members and from there into the controls; the
 * encoder values live in an embedded pane bound to the same property set. Apply goes the other
 * way: it checks the pane, stores the fields, gives the password to the streamer, saves the pane
 * and only then has the streamer apply its profile. Cancel ends the dialog without writing from
 * this code.
 */
#include "studio/publishing/LiveStreamingFlvDlg.h"

#include "studio/app/AppEnvironment.h"
#include "studio/app/AppProps.h"
#include "studio/control/LiveStreaming.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/publishing/LiveCredentials.h"
#include "studio/publishing/PublishHost.h"

namespace {

constexpr int kUrl = 10096, kStream = 10094, kUser = 10067, kPassword = 10069, kRemember = 10071, kHelp = 10073,
              kPanePlace = 10202;
constexpr UINT kProfileName = 10010;
constexpr size_t kPasswordChars = 259;

std::u16string Text(IQBPropertySet* set, const char* key) {
  std::u16string value;
  if (!set || FAILED(pgetf(set, key, &value))) value.clear();
  return value;
}

}  // namespace

// A stored path wins. Otherwise the path is built from the program's bin folder and a message
// text; without an environment or folders it starts at "/Profiles/". Apply stores the result, so a
// default becomes the stored path once the user confirms.
std::u16string PubLiveProfilePath(IQBPropertySet* settings) {
  const std::u16string stored = Text(settings, "StreamingProfilePath%S");
  if (!stored.empty()) return stored;
  AppEnvironment* env = AppEnvironment::Get();
  std::u16string bin;
  if (env && env->folders) bin = (*env->folders)[AppFolders::kBin].GetString();
  return bin + u"/Profiles/" + PubString(kProfileName);
}

// Holds a reference on the settings until the destructor. The streamer is kept as a plain pointer
// without one, so it must outlive the dialog. The settings may be null.
CQBLiveStreamingFlvDlg::CQBLiveStreamingFlvDlg(IQBPropertySet* settings, IQBLiveStreaming* streamer)
    : CPubModalDlg(kTemplate), settings_(settings), streamer_(streamer) {
  if (settings_) settings_->AddRef();
  pane_.BindSettings(settings_);
}

CQBLiveStreamingFlvDlg::~CQBLiveStreamingFlvDlg() {
  if (settings_) settings_->Release();
}

INT_PTR CQBLiveStreamingFlvDlg::OnInit() {
  if (settings_) {
    pgetf(settings_, "ZelmarURL%S", &url_);
    pgetf(settings_, "StreamName%S", &stream_);
  }
  user_ = Text(settings_, "UserName%S");
  // The password is read only if the remember flag is set, so a stored one stays unread while the
  // flag is off.
  int32_t remember = 0;
  if (settings_ && FAILED(pgetf(settings_, "RememberPass%i", &remember))) remember = 0;
  password_.clear();
  // A password that cannot be opened shows empty.
  if (remember && settings_ && !ProtectedStringProperty(settings_, "Password").Get(password_)) password_.clear();
  Check(kRemember, remember != 0);
  profilePath_ = PubLiveProfilePath(settings_);
  PubPlacePane(hwnd_, pane_.CreatePane(hwnd_), kPanePlace);
  MakeTooltips({kStream, kUrl, kRemember, kUser, kPassword});
  SetItemText(kUrl, url_);
  SetItemText(kStream, stream_);
  SetItemText(kUser, user_);
  SetItemText(kPassword, password_);
  return TRUE;
}

void CQBLiveStreamingFlvDlg::Apply() {
  // Values the encoders cannot take are refused before anything is written.
  if (const int bad = pane_.CheckValues()) {
    // CheckValues returns the id of the offending control in the pane, or 0. The focus moves there
    // and the dialog stays open with its input intact.
    MessageBeep(0);
    if (HWND c = GetDlgItem(pane_.Window(), bad)) SetFocus(c);
    return;
  }
  url_ = ItemText(kUrl, 1024);
  stream_ = ItemText(kStream, 1024);
  user_ = ItemText(kUser, 1024);
  password_ = ItemText(kPassword, static_cast<int>(kPasswordChars));
  if (settings_) {
    psetf(settings_, "StreamingProfilePath%S", profilePath_.c_str());
    psetf(settings_, "ZelmarURL%S", url_.c_str());
    psetf(settings_, "StreamName%S", stream_.c_str());
    psetf(settings_, "UserName%S", user_.c_str());
    if (Checked(kRemember)) {
      ProtectedStringProperty(settings_, "Password").Set(password_);
      psetf(settings_, "RememberPass%i", 1);
    } else {
      // Clearing the check box also deletes a password stored earlier, so none is left in the
      // settings.
      settings_->RemoveProp(AtomFromName("Password"), 0, -1, true);
      psetf(settings_, "RememberPass%i", 0);
    }
  }
  // The cast gives null for a null streamer or one without this interface. The password is handed
  // over whether or not it is remembered, so it can be used without being stored.
  if (auto* credentials = dynamic_cast<ILiveCredentials*>(streamer_)) {
    credentials->UseCredentials(password_);
    PubTraceCall("UseCredentials", S_OK);
  }
  // Must come before ApplyProfile, so that the pane's values are saved by the time the streamer
  // applies them. The result of ApplyProfile is only traced; the dialog closes with IDOK either
  // way.
  pane_.SaveSettings(IDOK);
  if (streamer_) PubTraceCall("ApplyProfile", streamer_->ApplyProfile());
  End(IDOK);
}

bool CQBLiveStreamingFlvDlg::OnCommand(int id, int code) {
  if (code != BN_CLICKED) return false;
  switch (id) {
    case IDOK: Apply(); return true;
    case IDCANCEL: End(IDCANCEL); return true;
    case kHelp: PubOpenHelpTopic(u""); return true;
    default: return false;
  }
}

bool CQBLiveStreamingFlvDlg::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR* result) {
  if (msg != WM_CTLCOLORSTATIC) return false;
  *result = CtlColor(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam), 0);
  // The result is the background brush; with a null brush the message counts as unhandled and
  // default colouring applies.
  return *result != 0;
}
