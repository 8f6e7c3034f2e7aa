// The built-in controls of the gallery dialog, driven with QTest: each user
// action must reach the dialog as the Win32 notification the pages react to.
#include <gtest/gtest.h>

#include <QAbstractSlider>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <vector>

#include "platform/ui/Controls.h"
#include "resources/ResourceIds.h"
#include "tests/platform/ui/UiFixture.h"

namespace {

// One WM_COMMAND or scroll message as the dialog procedure received it. The two kinds pack their
// words differently: a command carries the id in the low word of wParam and the code in the high
// word, a scroll carries the code in the low word and the thumb position in the high one. pos
// therefore has meaning for scroll notes alone; command notes store 0.
struct Note {
  UINT msg;
  int id;
  WORD code;
  int pos;
};

// The dialog procedure is a plain function with no access to the fixture, so it records into
// globals. SetUp empties them, which keeps one test's messages out of the next.
std::vector<Note> gNotes;
// Holds copies of the structures, since the originals belong to the message. The hDC in a copy
// must not be used once WM_DRAWITEM has returned; the ids, types and rectangles stay usable.
std::vector<DRAWITEMSTRUCT> gDrawn;
// CLR_INVALID means the dialog gives no colour answer; a test sets a real colour to switch the
// answer on.
COLORREF gStaticText = CLR_INVALID;

INT_PTR GalleryProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: return TRUE;
    case WM_COMMAND:
      gNotes.push_back({msg, LOWORD(wParam), HIWORD(wParam), 0});
      return TRUE;
    case WM_HSCROLL:
    case WM_VSCROLL:
      // Scroll messages carry no control id, only the window handle in lParam, so the id is looked
      // up from it. The cast to SHORT keeps the sign of the 16-bit position, which would otherwise
      // turn -1 into 65535.
      gNotes.push_back({msg, GetDlgCtrlID(reinterpret_cast<HWND>(lParam)), LOWORD(wParam), static_cast<SHORT>(HIWORD(wParam))});
      return TRUE;
    case WM_DRAWITEM: {
      const auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      gDrawn.push_back(*dis);
      // A solid fill gives the drawing test one known colour to look for in the grabbed picture.
      // The brush is created for each message and so must be deleted again here.
      HBRUSH red = CreateSolidBrush(RGB(220, 0, 0));
      FillRect(dis->hDC, &dis->rcItem, red);
      DeleteObject(red);
      // The return value of a dialog procedure only says whether the message was handled. The
      // result that the sender sees has to be stored in DWLP_MSGRESULT.
      SetWindowLongPtrW(dlg, DWLP_MSGRESULT, TRUE);
      return TRUE;
    }
    case WM_CTLCOLORSTATIC:
      // Only one label gets an answer, and only while a test has set a colour; other statics fall
      // through to FALSE and keep their default look.
      if (gStaticText != CLR_INVALID && GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) == IDC_GALLERY_LEFT) {
        SetTextColor(reinterpret_cast<HDC>(wParam), gStaticText);
        SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
        // The colour messages are an exception among dialog messages: the brush is returned
        // directly instead of through DWLP_MSGRESULT. It is a stock object, so nobody has to
        // delete it.
        return reinterpret_cast<INT_PTR>(GetStockObject(NULL_BRUSH));
      }
      return FALSE;
    default: return FALSE;
  }
}

class ControlsTest : public ::testing::Test {
 protected:
  // Builds a fresh gallery dialog for each test. The recorders are emptied before creation, so
  // gDrawn also covers the first painting, while gNotes is emptied again at the end.
  void SetUp() override {
    uitest::EnsureApp();
    ASSERT_TRUE(uitest::Pack());
    gNotes.clear();
    gDrawn.clear();
    gStaticText = CLR_INVALID;
    dlg = CreateDialogParamW(uitest::Pack(), MAKEINTRESOURCEW(IDD_CONTROL_GALLERY), nullptr, GalleryProc, 0);
    ASSERT_TRUE(dlg) << GetLastDialogError();
    ShowWindow(dlg, SW_SHOW);
    Pump();
    // Creating and showing the dialog can already notify, for example when a control gets the
    // focus. Dropping those notes lets the tests compare whole code lists with just their own
    // actions.
    gNotes.clear();
  }
  void TearDown() override {
    // gtest runs TearDown even after a failed assertion in SetUp, and dlg may then still be null.
    if (dlg) DestroyWindow(dlg);
  }
  void Pump() { PumpMessagesFor(15); }
  HWND Item(int id) { return GetDlgItem(dlg, id); }
  QWidget* W(int id) { return WidgetFromWindow(Item(id)); }
  // Picks the codes of one control out of gNotes in the order of arrival, so a comparison checks
  // order and count together. Scroll codes are found only when the scroll message is passed as
  // msg.
  std::vector<WORD> Codes(int id, UINT msg = WM_COMMAND) {
    std::vector<WORD> out;
    for (const Note& n : gNotes)
      if (n.id == id && n.msg == msg) out.push_back(n.code);
    return out;
  }
  HWND dlg = nullptr;
};

using CodeList = std::vector<WORD>;

TEST_F(ControlsTest, ButtonsClickAndChangeTheirCheckTheWin32Way) {
  QTest::mouseClick(W(IDC_GALLERY_PUSH), Qt::LeftButton);
  Pump();
  // Exactly one BN_CLICKED: a second entry would mean that press and release were both reported.
  EXPECT_EQ(Codes(IDC_GALLERY_PUSH), CodeList{BN_CLICKED});

  // An auto check box toggles before the parent hears of it.
  for (WPARAM expected : {BST_CHECKED, BST_UNCHECKED}) {
    QTest::mouseClick(W(IDC_GALLERY_CHECK), Qt::LeftButton);
    Pump();
    EXPECT_EQ(SendMessageW(Item(IDC_GALLERY_CHECK), BM_GETCHECK, 0, 0), static_cast<LRESULT>(expected));
  }
  EXPECT_EQ(Codes(IDC_GALLERY_CHECK), (CodeList{BN_CLICKED, BN_CLICKED}));

  // Three states go unchecked -> checked -> indeterminate -> unchecked.
  for (WPARAM expected : {BST_CHECKED, BST_INDETERMINATE, BST_UNCHECKED}) {
    QTest::mouseClick(W(IDC_GALLERY_TRISTATE), Qt::LeftButton);
    Pump();
    EXPECT_EQ(IsDlgButtonChecked(dlg, IDC_GALLERY_TRISTATE), expected);
  }

  // Auto radio buttons clear the others of their group only.
  CheckDlgButton(dlg, IDC_GALLERY_RADIO1, BST_CHECKED);
  // Checked beforehand so that the radio click further down can be shown to leave it alone.
  CheckDlgButton(dlg, IDC_GALLERY_CHECK, BST_CHECKED);
  QTest::mouseClick(W(IDC_GALLERY_RADIO2), Qt::LeftButton);
  Pump();
  EXPECT_EQ(IsDlgButtonChecked(dlg, IDC_GALLERY_RADIO1), BST_UNCHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dlg, IDC_GALLERY_RADIO2), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dlg, IDC_GALLERY_CHECK), BST_CHECKED) << "outside the radio group";
  // BM_CLICK is sent, not posted, so the state and the notification can be read right after it
  // without pumping.
  SendMessageW(Item(IDC_GALLERY_RADIO3), BM_CLICK, 0, 0);
  EXPECT_EQ(IsDlgButtonChecked(dlg, IDC_GALLERY_RADIO2), BST_UNCHECKED);
  EXPECT_EQ(Codes(IDC_GALLERY_RADIO3), CodeList{BN_CLICKED});

  // A disabled button says nothing.
  EnableWindow(Item(IDC_GALLERY_PUSH), FALSE);
  QTest::mouseClick(W(IDC_GALLERY_PUSH), Qt::LeftButton);
  Pump();
  // gNotes has not been cleared since the first click of this test, so the single entry is that
  // old one and the click on the disabled button added nothing.
  EXPECT_EQ(Codes(IDC_GALLERY_PUSH), CodeList{BN_CLICKED});
}

TEST_F(ControlsTest, EditReportsFocusChangesAndSelection) {
  HWND edit = Item(IDC_GALLERY_EDIT);
  SetFocus(edit);
  QTest::keyClicks(W(IDC_GALLERY_EDIT), "ab");
  Pump();
  SetFocus(Item(IDC_GALLERY_PUSH));
  // Each typed character gives its own EN_UPDATE and EN_CHANGE pair, in that order. Two characters
  // therefore give two pairs, framed by the codes for gaining and losing the focus.
  EXPECT_EQ(Codes(IDC_GALLERY_EDIT), (CodeList{EN_SETFOCUS, EN_UPDATE, EN_CHANGE, EN_UPDATE, EN_CHANGE, EN_KILLFOCUS}));
  WCHAR text[64];
  GetWindowTextW(edit, text, 64);
  // The edit starts with "Single line" from the template, and the typed letters land behind it.
  EXPECT_EQ(std::u16string(text), u"Single lineab");
  EXPECT_TRUE(SendMessageW(edit, EM_GETMODIFY, 0, 0));

  gNotes.clear();
  SetWindowTextW(edit, u"replaced");
  EXPECT_EQ(Codes(IDC_GALLERY_EDIT), (CodeList{EN_UPDATE, EN_CHANGE})) << "setting the text notifies too";
  // The typing above had set the modify flag; replacing the whole text from the program resets it,
  // even though the same notifications are sent.
  EXPECT_FALSE(SendMessageW(edit, EM_GETMODIFY, 0, 0));
  SendMessageW(edit, EM_SETSEL, 2, 5);
  DWORD start = 0, end = 0;
  // EM_GETSEL reports the range twice, through the two pointers and packed into the result, and
  // both ways are checked.
  EXPECT_EQ(SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end)),
            MAKELRESULT(2, 5));
  EXPECT_EQ(start, 2u);
  EXPECT_EQ(end, 5u);
  // Characters 2 up to but not including 5 of "replaced" are "pla", so "re" + "X" + "ced" leaves
  // "reXced".
  SendMessageW(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(u"X"));
  GetWindowTextW(edit, text, 64);
  EXPECT_EQ(std::u16string(text), u"reXced");
  // The text is now exactly six characters long, so a limit of 6 leaves no room and the next key
  // must be refused.
  SendMessageW(edit, EM_LIMITTEXT, 6, 0);
  SetFocus(edit);
  // Cleared after SetFocus, or EN_SETFOCUS would stand in front of the expected code.
  gNotes.clear();
  QTest::keyClicks(W(IDC_GALLERY_EDIT), "z");
  Pump();
  // The refused key gives EN_MAXTEXT alone; an EN_UPDATE or EN_CHANGE would mean that the text had
  // changed after all.
  EXPECT_EQ(Codes(IDC_GALLERY_EDIT), CodeList{EN_MAXTEXT});
}

TEST_F(ControlsTest, ComboBoxKeepsItemDataAndReportsTheChoice) {
  HWND list = Item(IDC_GALLERY_LIST);
  EXPECT_EQ(SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"Alpha")), 0);
  EXPECT_EQ(SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"Beta")), 1);
  // Inserting at 1 moves "Beta" from index 1 to 2. The lines below rely on the order Alpha,
  // Between, Beta.
  EXPECT_EQ(SendMessageW(list, CB_INSERTSTRING, 1, reinterpret_cast<LPARAM>(u"Between")), 1);
  SendMessageW(list, CB_SETITEMDATA, 2, 0x7777);
  EXPECT_EQ(SendMessageW(list, CB_GETITEMDATA, 2, 0), 0x7777);
  // Index 9 lies beyond the three items, and CB_ERR keeps that apart from an item whose data is 0.
  EXPECT_EQ(SendMessageW(list, CB_GETITEMDATA, 9, 0), CB_ERR);
  // Filling the list selects nothing by itself.
  EXPECT_EQ(SendMessageW(list, CB_GETCURSEL, 0, 0), CB_ERR);
  // A start index of -1 searches from the first item. The match covers the whole string but
  // ignores case, so "beta" finds "Beta" at 2.
  EXPECT_EQ(SendMessageW(list, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"beta")), 2);
  EXPECT_EQ(SendMessageW(list, CB_SETCURSEL, 2, 0), 2);
  EXPECT_TRUE(gNotes.empty()) << "programmatic selection does not notify";

  SetFocus(list);
  gNotes.clear();
  // The selection stands at 2, so Up moves it to 1. Unlike CB_SETCURSEL above, a choice made by
  // the user does notify.
  QTest::keyClick(W(IDC_GALLERY_LIST), Qt::Key_Up);
  Pump();
  EXPECT_EQ(Codes(IDC_GALLERY_LIST), (CodeList{CBN_SELCHANGE, CBN_SELENDOK}));
  EXPECT_EQ(SendMessageW(list, CB_GETCURSEL, 0, 0), 1);
  WCHAR text[32];
  // The result is the length without the terminator, 7 for "Between".
  EXPECT_EQ(SendMessageW(list, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(text)), 7);
  EXPECT_EQ(std::u16string(text), u"Between");
  GetWindowTextW(list, text, 32);
  EXPECT_EQ(std::u16string(text), u"Between");

  // Opening the list asks the page first (it may refill the list).
  gNotes.clear();
  SendMessageW(list, CB_SHOWDROPDOWN, TRUE, 0);
  Pump();
  EXPECT_TRUE(SendMessageW(list, CB_GETDROPPEDSTATE, 0, 0));
  SendMessageW(list, CB_SHOWDROPDOWN, FALSE, 0);
  Pump();
  // Nothing was picked while the list was open, so closing it reports a cancel before CBN_CLOSEUP.
  EXPECT_EQ(Codes(IDC_GALLERY_LIST), (CodeList{CBN_DROPDOWN, CBN_SELENDCANCEL, CBN_CLOSEUP}));
  // CB_DELETESTRING returns how many items remain: three minus one is 2. Index 1 was also the
  // selected item.
  EXPECT_EQ(SendMessageW(list, CB_DELETESTRING, 1, 0), 2);
  EXPECT_EQ(SendMessageW(list, CB_GETCURSEL, 0, 0), CB_ERR) << "the selected item went";
}

TEST_F(ControlsTest, TrackbarSendsEveryScrollCodeAndEndTrack) {
  HWND slider = Item(IDC_GALLERY_SLIDER);
  SendMessageW(slider, TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
  SendMessageW(slider, TBM_SETPOS, TRUE, 50);
  // No page size was set, so it follows from the range: 100 / 5 = 20. The page keys in the table
  // below move by this amount.
  EXPECT_EQ(SendMessageW(slider, TBM_GETPAGESIZE, 0, 0), 20) << "a fifth of the range";
  SetFocus(slider);
  struct Case {
    Qt::Key key;
    WORD code;
    int pos;
  };
  // The rows build on each other, so their order matters. From 50, Right gives 51, Up goes back to
  // 50, PageDown adds 20 for 70, PageUp returns to 50, then End and Home jump to 100 and 0.
  const Case cases[] = {{Qt::Key_Right, TB_LINEDOWN, 51}, {Qt::Key_Up, TB_LINEUP, 50},
                        {Qt::Key_PageDown, TB_PAGEDOWN, 70}, {Qt::Key_PageUp, TB_PAGEUP, 50},
                        {Qt::Key_End, TB_BOTTOM, 100},    {Qt::Key_Home, TB_TOP, 0}};
  for (const Case& c : cases) {
    gNotes.clear();
    QTest::keyClick(W(IDC_GALLERY_SLIDER), c.key);
    Pump();
    // A fatal check, because the lines below index both notes: the movement itself and the
    // end-track that follows the key's release.
    ASSERT_EQ(gNotes.size(), 2u) << "key " << c.key;
    EXPECT_EQ(gNotes[0].msg, WM_HSCROLL);
    EXPECT_EQ(gNotes[0].code, c.code);
    EXPECT_EQ(gNotes[1].code, TB_ENDTRACK);
    EXPECT_EQ(SendMessageW(slider, TBM_GETPOS, 0, 0), c.pos);
  }

  // Dragging the thumb tracks, then ends with the position and end-track (8).
  gNotes.clear();
  auto* widget = static_cast<QAbstractSlider*>(W(IDC_GALLERY_SLIDER));
  // Plays a drag on the widget itself. The slider has to be down before it moves, because that is
  // what makes the move a drag; letting go then ends it.
  widget->setSliderDown(true);
  widget->triggerAction(QAbstractSlider::SliderMove);
  widget->setSliderPosition(40);
  widget->setSliderDown(false);
  Pump();
  std::vector<WORD> codes;
  for (const Note& n : gNotes) codes.push_back(n.code);
  // Guards the index size() - 2 below. Only the first and the last two codes are fixed, so the
  // number of tracking notes in between may vary.
  ASSERT_GE(codes.size(), 3u);
  EXPECT_EQ(codes.front(), TB_THUMBTRACK);
  EXPECT_EQ(codes[codes.size() - 2], TB_THUMBPOSITION);
  EXPECT_EQ(codes.back(), TB_ENDTRACK);
  EXPECT_EQ(gNotes[gNotes.size() - 2].pos, 40);
  EXPECT_EQ(SendMessageW(slider, TBM_GETPOS, 0, 0), 40);

  // The vertical one reports through WM_VSCROLL.
  HWND vertical = Item(IDC_GALLERY_VSLIDER);
  SetFocus(vertical);
  gNotes.clear();
  QTest::keyClick(W(IDC_GALLERY_VSLIDER), Qt::Key_Down);
  Pump();
  ASSERT_FALSE(gNotes.empty());
  EXPECT_EQ(gNotes[0].msg, WM_VSCROLL);
  EXPECT_EQ(gNotes[0].code, TB_LINEDOWN);
}

TEST_F(ControlsTest, ScrollBarNotifiesButDoesNotMoveItself) {
  HWND bar = Item(IDC_GALLERY_HSCROLL);
  // After the size and mask come minimum 1, maximum 20, page 1 and position 5. With a page of 1
  // the position can reach the full maximum: 20 - (1 - 1) = 20.
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 1, 20, 1, 5, 0};
  EXPECT_EQ(SetScrollInfo(bar, SB_CTL, &si, TRUE), 5);
  SetFocus(bar);
  QTest::keyClick(W(IDC_GALLERY_HSCROLL), Qt::Key_Right);
  Pump();
  EXPECT_EQ(Codes(IDC_GALLERY_HSCROLL, WM_HSCROLL), (CodeList{SB_LINEDOWN, SB_ENDSCROLL}));
  // The key was reported as SB_LINEDOWN, yet the position is still 5. Moving it is the parent's
  // task, and GalleryProc only records the message.
  EXPECT_EQ(GetScrollPos(bar, SB_CTL), 5) << "the page sets the position";
  // SetScrollPos returns the previous position, here 5. The requested 30 is cut to the maximum of
  // 20.
  EXPECT_EQ(SetScrollPos(bar, SB_CTL, 30, TRUE), 5);
  EXPECT_EQ(GetScrollPos(bar, SB_CTL), 20) << "kept within the range";
  gNotes.clear();
  auto* widget = static_cast<QAbstractSlider*>(W(IDC_GALLERY_HSCROLL));
  widget->triggerAction(QAbstractSlider::SliderPageStepSub);
  Pump();
  // The action is triggered without a key press or release, so no SB_ENDSCROLL follows.
  EXPECT_EQ(Codes(IDC_GALLERY_HSCROLL, WM_HSCROLL), CodeList{SB_PAGEUP});
  // The widget must not keep the page step that Qt made for the action; it has to show the same 20
  // as the control.
  EXPECT_EQ(widget->sliderPosition(), 20);
}

TEST_F(ControlsTest, ProgressBarKeepsItsRangeAndWrapsWhenStepping) {
  HWND bar = Item(IDC_GALLERY_PROGRESS);
  SendMessageW(bar, PBM_SETRANGE32, 0, 200);
  EXPECT_EQ(SendMessageW(bar, PBM_SETPOS, 190, 0), 0);
  // The setters return the value they replace, so this 10 is the step the bar had before.
  EXPECT_EQ(SendMessageW(bar, PBM_SETSTEP, 20, 0), 10);
  // 190 + 20 = 210 passes the end of 200, and the bar continues from the start at 10. The result
  // is again the old position.
  EXPECT_EQ(SendMessageW(bar, PBM_STEPIT, 0, 0), 190);
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 10) << "past the end it starts over";
  // Setting a position, unlike stepping, does not wrap: 500 is cut to 200.
  EXPECT_EQ(SendMessageW(bar, PBM_SETPOS, 500, 0), 10);
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 200);
  PBRANGE range{};
  // TRUE asks for the low limit as the result, while the structure receives both limits.
  EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range)), 0);
  EXPECT_EQ(range.iHigh, 200);
}

TEST_F(ControlsTest, OwnerDrawnControlsAreDrawnByTheDialog) {
  // Grabbing the window gives the picture to inspect; the ids are looked up in everything drawn
  // since SetUp, the first painting included.
  const QImage shot = GrabWindow(dlg);
  std::vector<UINT> ids;
  for (const auto& d : gDrawn) ids.push_back(d.CtlID);
  EXPECT_NE(std::find(ids.begin(), ids.end(), static_cast<UINT>(IDC_GALLERY_OWNERDRAW)), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), static_cast<UINT>(IDC_GALLERY_PICTURE)), ids.end());
  for (const auto& d : gDrawn) {
    RECT r;
    GetClientRect(d.hwndItem, &r);
    EXPECT_TRUE(EqualRect(&r, &d.rcItem));
    // The control type tells the dialog what it is drawing: the picture is a static, the other
    // owner-drawn control a button.
    EXPECT_EQ(d.CtlType, d.CtlID == static_cast<UINT>(IDC_GALLERY_PICTURE) ? ODT_STATIC : ODT_BUTTON);
  }
  RECT r;
  GetWindowRect(Item(IDC_GALLERY_OWNERDRAW), &r);
  // The centre of the button in screen coordinates. The picture is of the dialog, so the point has
  // to be converted before it can serve as a pixel position.
  POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  ScreenToClient(dlg, &p);
  // The mask removes the alpha byte. Qt keeps red in the high byte, so RGB(220, 0, 0) reads as
  // 0xDC0000, whereas the COLORREF itself has red in the low byte.
  EXPECT_EQ(shot.pixel(p.x, p.y) & 0xFFFFFF, 0xDC0000u);
  // A static with SS_NOTIFY tells of clicks.
  QTest::mouseClick(W(IDC_GALLERY_PICTURE), Qt::LeftButton);
  Pump();
  EXPECT_EQ(Codes(IDC_GALLERY_PICTURE), CodeList{STN_CLICKED});
}

TEST_F(ControlsTest, StaticTakesTheColoursItsParentAnswers) {
  // Has to be set before the grab, because SetUp painted the dialog while no colour was being
  // answered.
  gStaticText = RGB(0, 0, 255);
  GrabWindow(dlg);
  auto* label = qobject_cast<QLabel*>(W(IDC_GALLERY_LEFT));
  ASSERT_TRUE(label);
  EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(0, 0, 255));
  EXPECT_FALSE(label->autoFillBackground()) << "a hollow brush leaves the background";
}

TEST_F(ControlsTest, DialogKeysGoToTheDefaultAndCancelButtonsAndTab) {
  SetFocus(Item(IDC_GALLERY_EDIT));
  QTest::keyClick(W(IDC_GALLERY_EDIT), Qt::Key_Return);
  QTest::keyClick(W(IDC_GALLERY_EDIT), Qt::Key_Escape);
  MSG msg;
  // Return and Escape become clicks on IDOK and IDCANCEL in IsDialogMessageW, so the queue is
  // emptied through it, and only messages it does not take are dispatched.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
    if (!IsDialogMessageW(dlg, &msg)) DispatchMessageW(&msg);
  EXPECT_EQ(Codes(IDOK), CodeList{BN_CLICKED});
  EXPECT_EQ(Codes(IDCANCEL), CodeList{BN_CLICKED});
  EXPECT_EQ(GetNextDlgTabItem(dlg, Item(IDC_GALLERY_EDIT), FALSE), Item(IDC_GALLERY_PASSWORD));
  // TRUE searches backwards. The push button is the first tab stop, so the one before it is the
  // last, IDCANCEL.
  EXPECT_EQ(GetNextDlgTabItem(dlg, Item(IDC_GALLERY_PUSH), TRUE), Item(IDCANCEL)) << "wraps around";
  QTest::keyClick(W(IDC_GALLERY_EDIT), Qt::Key_Tab);
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
    if (!IsDialogMessageW(dlg, &msg)) DispatchMessageW(&msg);
  EXPECT_EQ(GetFocus(), Item(IDC_GALLERY_PASSWORD));
  // Both start with values other than the expected ones, so a call that wrote nothing would be
  // noticed.
  DWORD start = 1, end = 0;
  SendMessageW(Item(IDC_GALLERY_PASSWORD), EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 6u) << "an edit reached with Tab selects its text";
}

TEST_F(ControlsTest, PositionsAreDialogUnitsOfTheDialogFont) {
  // A horizontal dialog unit is a quarter of the font's base width and a vertical one an eighth of
  // its height. Mapping 4 x 8 units thus yields the base units themselves.
  RECT units{0, 0, 4, 8};
  ASSERT_TRUE(MapDialogRect(dlg, &units));
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(dlg, WM_GETFONT, 0, 0));
  SIZE base;
  ASSERT_TRUE(GetFontBaseUnits(font, &base));
  EXPECT_EQ(units.right, base.cx);
  EXPECT_EQ(units.bottom, base.cy);
  EXPECT_GT(base.cx, 3);
  EXPECT_GT(base.cy, 9);
  // The push button at (14, 20) 60 x 14 dialog units.
  RECT r;
  GetWindowRect(Item(IDC_GALLERY_PUSH), &r);
  POINT p{r.left, r.top};
  ScreenToClient(dlg, &p);
  // MulDiv rounds to the nearest pixel instead of cutting off. With a base width of 7, for
  // example, 14 * 7 / 4 = 24.5 becomes 25.
  EXPECT_EQ(p.x, MulDiv(14, base.cx, 4));
  EXPECT_EQ(p.y, MulDiv(20, base.cy, 8));
  EXPECT_EQ(r.right - r.left, MulDiv(60, base.cx, 4));
  EXPECT_EQ(r.bottom - r.top, MulDiv(14, base.cy, 8));
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(Item(IDC_GALLERY_PUSH), WM_GETFONT, 0, 0)), font);
}

}  // namespace
