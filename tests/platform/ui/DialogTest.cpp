// Modal and modeless dialogs from templates: the modal loop (timers keep
// firing, the owner is disabled, quit passes through), clear errors for bad
// templates, and the window library's dialog and window classes.
#include <gtest/gtest.h>

#include <QLabel>

#include <string>

#include "platform/resources/PackWriter.h"
#include "platform/resources/Resources.h"
#include "platform/ui/Controls.h"
#include "platform/ui/DialogTemplate.h"
#include "platform/ui/WindowLib.h"
#include "resources/ResourceIds.h"
#include "tests/platform/ui/UiFixture.h"

using uitest::Recorder;

namespace {

// Returns the first dialog of a script. A script that does not parse is reported as a failure
// without ending the test, and an empty template is returned if there is no dialog.
plvui::DialogTemplate Parse(const std::string& text) {
  plvui::ResourceScript script;
  std::string error;
  EXPECT_TRUE(plvui::ParseResourceScript(text, &script, &error)) << error;
  return script.dialogs.empty() ? plvui::DialogTemplate{} : script.dialogs[0];
}

// A valid template shared by the modal tests, which differ only in the dialog procedure they run
// over it.
const char* kSmall =
    "DIALOG 700 10 10 120 60\n"
    "  CAPTION \"Small\"\n"
    "  CONTROL 701 EDIT \"\" WS_BORDER|WS_TABSTOP 5 5 60 12\n"
    "  CONTROL IDOK BUTTON \"OK\" BS_DEFPUSHBUTTON|WS_TABSTOP 5 30 40 14\n"
    "END\n";

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override { uitest::EnsureApp(); }
};

// What the dialog procedure of the timer test sees and records. That procedure is a lambda turned
// into a plain function pointer, so it can capture nothing and has to work through a global.
struct ModalState {
  HWND owner = nullptr;
  int ticks = 0;
  bool ownerDisabled = false;
};
ModalState gModal;

TEST_F(DialogTest, TimersKeepFiringInAModalLoopAndTheOwnerWaits) {
  Recorder owner;
  ASSERT_TRUE(owner.Create(nullptr, WS_OVERLAPPEDWINDOW | WS_VISIBLE));
  SetTimer(owner.hwnd, 1001, 10, nullptr);  // like the main view's 33 ms tick
  // Must be filled before the modal call, which does not return until the dialog has ended. It
  // also puts the tick count and the flag back to their defaults.
  gModal = ModalState{owner.hwnd};
  const INT_PTR result = plvui::DialogBoxFromTemplate(
      nullptr, Parse(kSmall), owner.hwnd,
      [](HWND dlg, UINT msg, WPARAM wParam, LPARAM) -> INT_PTR {
        if (msg == WM_INITDIALOG) {
          SetTimer(dlg, 5, 10, nullptr);
          return TRUE;
        }
        // The counter is raised only for this dialog's own timer, because the tests before it in
        // the condition cut the evaluation short. The fifth tick ends the dialog.
        if (msg == WM_TIMER && wParam == 5 && ++gModal.ticks == 5) {
          // Has to be read while the loop still runs, since the owner is enabled again by the time
          // the call returns.
          gModal.ownerDisabled = !IsWindowEnabled(gModal.owner);
          EndDialog(dlg, 42);
        }
        return FALSE;
      },
      0);
  EXPECT_EQ(result, 42);
  EXPECT_TRUE(gModal.ownerDisabled);
  EXPECT_TRUE(IsWindowEnabled(owner.hwnd)) << "the owner comes back";
  // The owner's timer has the same 10 ms interval as the dialog's, which ticked five times. Timer
  // messages can be merged, so only two are demanded.
  EXPECT_GE(owner.Count(WM_TIMER), 2u) << "the owner's timer ran during the modal loop";
  KillTimer(owner.hwnd, 1001);
}

TEST_F(DialogTest, EndDialogDuringInitialisationNeverShowsTheDialog) {
  // Static so that the lambda can use it without a capture. It is reset on its own line because an
  // initialiser would run only once, even if the test is repeated in the same process.
  static bool shown;
  shown = false;
  const INT_PTR result = plvui::DialogBoxFromTemplate(
      nullptr, Parse(kSmall), nullptr,
      [](HWND dlg, UINT msg, WPARAM wParam, LPARAM) -> INT_PTR {
        if (msg == WM_INITDIALOG) EndDialog(dlg, IDCANCEL);
        // WM_SHOWWINDOW also announces hiding, with wParam 0; only a real showing counts.
        if (msg == WM_SHOWWINDOW && wParam) shown = true;
        return FALSE;
      },
      0);
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_FALSE(shown);
}

TEST_F(DialogTest, QuitInsideAModalLoopEndsItAndReachesTheOuterLoop) {
  const INT_PTR result = plvui::DialogBoxFromTemplate(
      nullptr, Parse(kSmall), nullptr,
      [](HWND, UINT msg, WPARAM, LPARAM) -> INT_PTR {
        if (msg == WM_INITDIALOG) PostQuitMessage(3);
        return FALSE;
      },
      0);
  // The loop ended through the quit message and not through EndDialog, so there is no dialog
  // result and the call gives 0.
  EXPECT_EQ(result, 0);
  MSG msg;
  // The modal loop took WM_QUIT to end itself, so it has to be put back for the loop outside, with
  // its exit code 3. Removing it here also keeps it out of the loops of later tests.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(DialogTest, BadTemplatesAndMissingIdsGiveErrorsThatNameThem) {
  // The script itself parses, as Parse checks; the unknown class comes to light only when the
  // control is to be created.
  plvui::DialogTemplate t = Parse(
      "DIALOG 800 0 0 100 50\n"
      "  CONTROL 801 \"NoSuchClass\" \"\" 0 1 1 10 10\n"
      "END\n");
  EXPECT_EQ(plvui::CreateDialogFromTemplate(nullptr, t, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(std::string(GetLastDialogError()), "dialog 800: control 801 names the unknown class \"NoSuchClass\"");

  EXPECT_EQ(CreateDialogParamW(uitest::Pack(), MAKEINTRESOURCEW(4242), nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(std::string(GetLastDialogError()), "dialog 4242 is not in the resource pack");
  // The modal call reports failure as -1, which keeps it apart from the 0 that a quit gives.
  EXPECT_EQ(DialogBoxParamW(uitest::Pack(), MAKEINTRESOURCEW(4242), nullptr, nullptr, 0), -1);
  EXPECT_EQ(LoadMenuW(uitest::Pack(), MAKEINTRESOURCEW(4242)), nullptr);
  EXPECT_EQ(std::string(GetLastDialogError()), "menu 4242 is not in the resource pack");

  // A damaged template in a pack is refused, not half-built.
  std::vector<uint8_t> bytes;
  std::string message;
  // The quote opened on the second line is never closed, which is the line the expected error
  // names.
  const std::string damaged = "DIALOG 900 0 0 10 10\n  CONTROL 1 BUTTON \"x\n";
  // The entry name consists of the resource type and the id as numbers; 5 is RT_DIALOG. The text
  // is stored as it is, so the damage is found only when the dialog is loaded.
  ASSERT_TRUE(plv::resources::WritePackBytes({{"#5/#900", std::vector<uint8_t>(damaged.begin(), damaged.end())}},
                                             &bytes, &message))
      << message;
  HMODULE pack = LoadResourcePackMemory(bytes.data(), bytes.size());
  ASSERT_TRUE(pack);
  EXPECT_EQ(CreateDialogParamW(pack, MAKEINTRESOURCEW(900), nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(std::string(GetLastDialogError()), "dialog 900 in the resource pack is damaged: line 2: a string is not closed");
  FreeLibrary(pack);
}

TEST_F(DialogTest, AClassRegisteredByTheProgramServesAsAControl) {
  // The class must be registered before the template is used, because the template refers to it by
  // name alone.
  WNDCLASSEXW wc{sizeof wc, 0, DefWindowProcW, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, u"PreviewPane", nullptr};
  RegisterClassExW(&wc);
  plvui::DialogTemplate t = Parse(
      "DIALOG 810 0 0 100 50\n"
      "  STYLE WS_CHILD\n"
      "  CONTROL 811 \"PreviewPane\" \"\" WS_TABSTOP 4 4 40 20\n"
      "END\n");
  Recorder parent;
  parent.Create();
  // The template has WS_CHILD, so the dialog becomes a page inside the parent and not a window of
  // its own.
  HWND page = plvui::CreateDialogFromTemplate(nullptr, t, parent.hwnd, nullptr, 0);
  ASSERT_TRUE(page) << GetLastDialogError();
  EXPECT_EQ(GetParent(page), parent.hwnd);
  WCHAR name[32];
  GetClassNameW(GetDlgItem(page, 811), name, 32);
  EXPECT_EQ(std::u16string(name), u"PreviewPane");
  // The page goes first: a class cannot be unregistered while a window of it still exists.
  DestroyWindow(page);
  UnregisterClassW(u"PreviewPane", nullptr);
}

// The window library over a pack dialog: a message map, commands, EndDialog.
class CAdviseDialog : public CDialogImpl<CAdviseDialog> {
 public:
  // DoModal finds the template through this constant, in the current resource module.
  enum { IDD = IDD_ADVISE_32BIT };
  BEGIN_MSG_MAP(CAdviseDialog)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_ID_HANDLER(IDC_ADVISE_32BIT_IGNORE, OnIgnore)
    COMMAND_ID_HANDLER(IDOK, OnClose)
    COMMAND_ID_HANDLER(IDCANCEL, OnClose)
  END_MSG_MAP()

  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
    CenterWindow();
    SetDlgItemText(IDC_ADVISE_32BIT_TEXT, u"Your display uses 16-bit colour.");
    SendDlgItemMessage(IDC_ADVISE_32BIT_ICON, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, IDI_INFORMATION)));
    // Posted, not sent, so both commands wait until initialisation is over and the modal loop
    // runs. They arrive in this order, so the ignore click is counted before IDOK closes the
    // dialog.
    PostMessage(WM_COMMAND, MAKEWPARAM(IDC_ADVISE_32BIT_IGNORE, BN_CLICKED));
    PostMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED));
    return TRUE;
  }
  LRESULT OnIgnore(WORD, WORD, HWND, BOOL&) {
    ignoreClicks++;
    return 0;
  }
  // Serves IDOK and IDCANCEL alike and hands the id on as the dialog's result. The text is copied
  // before EndDialog, while the control can still be asked for it.
  LRESULT OnClose(WORD, WORD id, HWND, BOOL&) {
    WCHAR text[64];
    GetDlgItemText(IDC_ADVISE_32BIT_TEXT, text, 64);
    shownText = text;
    EndDialog(id);
    return 0;
  }
  int ignoreClicks = 0;
  std::u16string shownText;
};

TEST_F(DialogTest, WindowLibraryDialogRunsItsMessageMap) {
  HMODULE old = GetResourcePackModule();
  // DoModal gets no module, so the pack has to be made the current one first. The old module is
  // put back before the checks that follow.
  SetResourceModule(uitest::Pack());
  CAdviseDialog dialog;
  EXPECT_EQ(dialog.DoModal(nullptr), IDOK);
  SetResourceModule(old);
  EXPECT_EQ(dialog.ignoreClicks, 1);
  EXPECT_EQ(dialog.shownText, u"Your display uses 16-bit colour.");
  EXPECT_EQ(dialog.m_hWnd, nullptr) << "the object lets go of its window";
}

class CCounterWindow : public CWindowImpl<CCounterWindow> {
 public:
  // The window class is registered under this name, which has to differ from other classes in the
  // process.
  static LPCWSTR GetWndClassName() { return u"PlvTestCounter"; }
  BEGIN_MSG_MAP(CCounterWindow)
    MESSAGE_HANDLER(WM_USER + 5, OnBump)
    COMMAND_HANDLER(12, BN_CLICKED, OnChildClicked)
    ALT_MSG_MAP(1)
    MESSAGE_HANDLER(WM_USER + 6, OnChildMessage)
  END_MSG_MAP()
  LRESULT OnBump(UINT, WPARAM wParam, LPARAM, BOOL&) { return static_cast<LRESULT>(count += static_cast<int>(wParam)); }
  // Reached when the child with id 12 sends BN_CLICKED to this window; the map's COMMAND_HANDLER
  // entry picks out both values.
  LRESULT OnChildClicked(WORD, WORD, HWND, BOOL&) {
    ++clicks;
    return 0;
  }
  // Sits in alternate map 1, so it sees messages of a contained child and not those of the window
  // itself. With handled left TRUE the 9 is the final result and the button's own procedure is not
  // asked.
  LRESULT OnChildMessage(UINT, WPARAM, LPARAM, BOOL& handled) {
    ++childMessages;
    handled = TRUE;
    return 9;
  }
  // Called once the window is gone for good, which the test uses to see that destruction ran to
  // its end.
  void OnFinalMessage(HWND) override { finalSeen = true; }
  int count = 0, clicks = 0, childMessages = 0;
  bool finalSeen = false;
};

TEST_F(DialogTest, WindowLibraryWindowsAndContainedWindows) {
  CCounterWindow window;
  RECT r{0, 0, 100, 80};
  ASSERT_TRUE(window.Create(nullptr, &r, u"counter", WS_OVERLAPPEDWINDOW));
  EXPECT_EQ(window.SendMessage(WM_USER + 5, 3), 3);
  // The count carries over between messages: 3 + 4 = 7.
  EXPECT_EQ(window.SendMessage(WM_USER + 5, 4), 7);
  // For a child window the menu argument is its id. The 12 has to match the COMMAND_HANDLER entry,
  // or the click would not be counted.
  HWND button = CreateWindowExW(0, WC_BUTTONW, u"b", WS_CHILD | WS_VISIBLE, 0, 0, 20, 20, window, reinterpret_cast<HMENU>(12),
                                nullptr, nullptr);
  SendMessageW(button, BM_CLICK, 0, 0);
  EXPECT_EQ(window.clicks, 1);
  // The child's messages reach the window's alternate map first.
  CContainedWindow contained(&window, 1);
  ASSERT_TRUE(contained.SubclassWindow(button));
  EXPECT_EQ(SendMessageW(button, WM_USER + 6, 0, 0), 9);
  EXPECT_EQ(window.childMessages, 1);
  EXPECT_EQ(SendMessageW(button, BM_GETCHECK, 0, 0), 0) << "other messages go on to the button";
  // Destroying the parent takes the button with it, even though the button is still subclassed.
  window.DestroyWindow();
  EXPECT_TRUE(window.finalSeen);
  EXPECT_FALSE(IsWindow(button));
}

}  // namespace
