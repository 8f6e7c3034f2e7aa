// SIGTERM inside each kind of modal loop the studio runs (a message box, a
// dialog from the pack, a popup menu, a file chooser): the termination closes
// the owner window, which ends the loop as cancelled; nothing of the loop is
// freed twice and the owner is gone when it returns.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/resources/Resources.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/TerminationSignals.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/Controls.h"
#include "platform/ui/User.h"

namespace {

void RaiseTermination(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  ::kill(::getpid(), SIGTERM);
}

INT_PTR PlainDialog(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

TEST(ModalLoopTermination, SigtermClosesTheOwnerAndEndsTheLoop) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ASSERT_TRUE(InitUiApplication());
  HMODULE pack = LoadResourcePackFile(PLV_BINARY_DIR "/bin/Plovora30en_US.pack");
  ASSERT_NE(pack, nullptr);
  const struct {
    const char* kind;
    std::function<void(HWND owner)> run;
  } cases[] = {
      {"message box", [](HWND owner) { MessageBoxW(owner, u"Still there?", u"Plovora 3", MB_YESNOCANCEL); }},
      {"dialog", [pack](HWND owner) { DialogBoxParamW(pack, MAKEINTRESOURCEW(12108), owner, &PlainDialog, 0); }},
      {"popup menu",
       [](HWND owner) {
         HMENU menu = CreatePopupMenu();
         AppendMenuW(menu, MF_STRING, 100, u"First");
         AppendMenuW(menu, MF_STRING, 101, u"Second");
         EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 10, 10, 0, owner, nullptr), 0);
         DestroyMenu(menu);
       }},
      {"file chooser",
       [](HWND owner) {
         WCHAR file[260] = {};
         OPENFILENAMEW ofn{};
         ofn.lStructSize = sizeof ofn;
         ofn.hwndOwner = owner;
         ofn.lpstrFile = file;
         ofn.nMaxFile = 260;
         EXPECT_FALSE(GetOpenFileNameW(&ofn));
       }},
  };
  for (const auto& c : cases) {
    HWND owner = CreateWindowExW(0, WC_STATICW, u"Owner", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_TRUE(IsWindow(owner)) << c.kind;
    ASSERT_TRUE(plvui::CloseOnTerminationSignals(owner)) << c.kind;
    SetTimer(nullptr, 0, 200, &RaiseTermination);
    const auto start = std::chrono::steady_clock::now();
    c.run(owner);
    // The watcher's WM_CLOSE closed the owner inside the loop.
    EXPECT_FALSE(IsWindow(owner)) << c.kind;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.kind;
    plvui::StopClosingOnTerminationSignals();
    if (IsWindow(owner)) DestroyWindow(owner);
  }
}

}  // namespace
