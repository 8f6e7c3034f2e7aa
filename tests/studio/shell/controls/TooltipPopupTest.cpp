// A dialog's tooltip popping up over its controls as the mouse rests on
// them, on the virtual clock: its text is the pack string of the control's
// id, the settings switch and time it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>

#include <cstdlib>
#include <string>

#include "platform/resources/Resources.h"
#include "platform/ui/Controls.h"
#include "platform/ui/UiQt.h"
#include "platform/ui/User.h"
#include "platform/win32/Clock.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/shell/controls/Tooltip.h"
#include "tests/studio/shell/controls/VirtualUi.h"

namespace {

// A window procedure is a plain function, so it reaches the tooltip of the running test through
// this pointer. It is null outside SetUp and TearDown, and notifications then get the default
// handling.
CQBTooltip* gTip = nullptr;

// The tip asks its owner for the text by WM_NOTIFY. Only a notification that the tooltip marks as
// handled returns its result; the others fall through to the default procedure.
LRESULT OwnerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NOTIFY && gTip) {
    BOOL handled = FALSE;
    const LRESULT r = gTip->OnGetDispInfo(reinterpret_cast<NMHDR*>(lParam), handled);
    if (handled) return r;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Builds an owner window with two static controls and an edit, and a tooltip that watches the two
// controls. Time passes only through Wait, so the delays can be checked to the millisecond.
class TooltipPopupTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ASSERT_TRUE(InitUiApplication());
    SetResourceModule(LoadResourcePackFile(PLV_BINARY_DIR "/bin/Plovora30en_US.pack"));
    WNDCLASSEXW wc{sizeof wc, 0, &OwnerProc, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, u"TipOwner", nullptr};
    RegisterClassExW(&wc);
  }
  void SetUp() override {
    owner = CreateWindowExW(0, u"TipOwner", u"", WS_POPUP | WS_VISIBLE, 0, 0, 300, 100, nullptr, nullptr, nullptr,
                            nullptr);
    // 12006 has a string in the pack, 12345 has none.
    control = CreateWindowExW(0, WC_STATICW, u"", WS_CHILD | WS_VISIBLE | SS_NOTIFY, 10, 10, 80, 30, owner,
                              reinterpret_cast<HMENU>(static_cast<uintptr_t>(12006)), nullptr, nullptr);
    // For a child window the menu parameter carries the control's id, which is what the tooltip
    // looks up in the pack.
    bare = CreateWindowExW(0, WC_STATICW, u"", WS_CHILD | WS_VISIBLE | SS_NOTIFY, 150, 10, 80, 30, owner,
                           reinterpret_cast<HMENU>(static_cast<uintptr_t>(12345)), nullptr, nullptr);
    // Holds the focus during the tests, so that a tip that took it would be noticed.
    edit = CreateWindowExW(0, WC_EDITW, u"", WS_CHILD | WS_VISIBLE, 10, 60, 80, 20, owner, nullptr, nullptr, nullptr);
    ASSERT_EQ(CreatePropertySet(&settings), S_OK);
    psetf(settings, "EnableTooltips%i", 1);
    psetf(settings, "TooltipTimeout%i", 5000);
    tip = std::make_unique<CQBTooltip>(owner);
    // Set before Create, so that a request for text finds the tooltip from the start.
    gTip = tip.get();
    ASSERT_TRUE(tip->Create());
    tip->AddControl(owner, control, true);
    tip->AddControl(owner, bare, true);
    tip->SetSettings(settings);
    SetFocus(edit);
    Pump();
  }
  // The order matters. The settings are detached before their reference is released, the pointer
  // is cleared before the tooltip goes so that OwnerProc can't reach a destroyed object, and the
  // owner window goes last because the tooltip was built on it.
  void TearDown() override {
    tip->SetSettings(nullptr);
    gTip = nullptr;
    tip.reset();
    settings->Release();
    DestroyWindow(owner);
  }
  void Pump() { uisteps::Pump(); }
  void Wait(int ms) { uisteps::Wait(clock, ms); }
  // Sends a move without buttons straight to the control's widget, with the position in both
  // widget and screen coordinates. It sends no Leave event for the control the mouse was on; a
  // test that needs one sends it itself.
  void MoveOver(HWND hwnd, QPoint p) {
    QWidget* w = WidgetFromWindow(hwnd);
    QMouseEvent e(QEvent::MouseMove, p, w->mapToGlobal(QPointF(p)), Qt::NoButton, Qt::NoButton, {});
    QCoreApplication::sendEvent(w, &e);
    Pump();
  }
  // Both the tooltip's own state and the visibility of its window must say yes; text is filled in
  // by the first check.
  bool Shown(std::u16string* text = nullptr) { return TooltipShown(tip->Window(), text) && IsWindowVisible(tip->Window()); }
  std::u16string PackString(UINT id) {
    WCHAR buffer[520] = {};
    LoadStringW(GetResourcePackModule(), id, buffer, 520);
    return buffer;
  }

  // Declared before scoped, so the clock outlives the object that installed it. Both exist before
  // SetUp runs, and the tooltip sees virtual time from its creation.
  VirtualClock clock{0};
  ScopedClock scoped{&clock};
  HWND owner = nullptr, control = nullptr, bare = nullptr, edit = nullptr;
  IQBPropertySet* settings = nullptr;
  std::unique_ptr<CQBTooltip> tip;
};

// Runs up to both limits: nothing at 499 ms, shown at 500; still shown 4999 ms later and gone at
// 5000. Moving on inside the same control does not bring it back.
TEST_F(TooltipPopupTest, RestingOnAControlShowsItsStringForTheTimeout) {
  MoveOver(control, {5, 5});
  Wait(499);
  EXPECT_FALSE(Shown()) << "before the initial delay";
  Wait(1);
  std::u16string text;
  ASSERT_TRUE(Shown(&text));
  EXPECT_EQ(text, PackString(12006));
  EXPECT_EQ(GetFocus(), edit) << "the tip takes no focus";
  RECT r;
  GetWindowRect(tip->Window(), &r);
  // 200 is the text width at which the tip wraps; 12 more pixels are allowed around it.
  EXPECT_LE(r.right - r.left, 200 + 12) << "wrapped at the maximum tip width";
  Wait(4999);
  EXPECT_TRUE(Shown()) << "a TooltipTimeout of 5000 keeps it up for five seconds";
  Wait(1);
  EXPECT_FALSE(Shown());
  MoveOver(control, {6, 6});
  Wait(600);
  EXPECT_FALSE(Shown()) << "popped until the mouse leaves the control";
}

// The settings are changed through the property set alone, without another SetSettings, so the
// tooltip has to read them again when it is about to show.
TEST_F(TooltipPopupTest, NoTipWithoutAStringOrWithTooltipsSwitchedOff) {
  MoveOver(bare, {5, 5});
  Wait(600);
  EXPECT_FALSE(Shown()) << "12345 has no string";
  psetf(settings, "EnableTooltips%i", 0);
  MoveOver(control, {5, 5});
  Wait(600);
  EXPECT_FALSE(Shown()) << "switched off in the settings";
  // Goes to the other control first, so that coming back to this one counts as a new entry and
  // starts the delay again.
  MoveOver(bare, {5, 5});
  psetf(settings, "EnableTooltips%i", 1);
  MoveOver(control, {5, 5});
  Wait(500);
  EXPECT_TRUE(Shown()) << "switched on again";
}

// A press hides the tip and also blocks it: 600 ms of rest are more than the 500 ms delay, yet
// nothing shows until a Leave has been sent. The second Leave comes while the tip is up and must
// hide it at once.
TEST_F(TooltipPopupTest, AButtonPressOrLeavingHidesTheTip) {
  MoveOver(control, {5, 5});
  Wait(500);
  ASSERT_TRUE(Shown());
  QWidget* w = WidgetFromWindow(control);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                    Qt::LeftButton, {});
  QCoreApplication::sendEvent(w, &press);
  Pump();
  EXPECT_FALSE(Shown());
  MoveOver(control, {7, 7});
  Wait(600);
  EXPECT_FALSE(Shown()) << "not again until the mouse leaves";
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(w, &leave);
  Pump();
  MoveOver(control, {5, 5});
  Wait(500);
  ASSERT_TRUE(Shown());
  QCoreApplication::sendEvent(w, &leave);
  Pump();
  EXPECT_FALSE(Shown());
}

}  // namespace
