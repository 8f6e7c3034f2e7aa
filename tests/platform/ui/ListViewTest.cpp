// The list view as the file browser drives it: items with data and images,
// selection by clicks and messages with its notifications, hit tests in
// each view, report columns sized to their texts, double clicks, drags and
// label edits that the parent keeps or refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/ListView.h"
#include "tests/platform/ui/UiFixture.h"

namespace {

// The tests drive a real list view by window messages and compare the state it reports with the
// notifications its parent received. The fixture's hook turns each WM_NOTIFY into a Heard entry,
// picking the structure to read by notification code, and every test starts from the same four
// items. The entries pile up in arrival order, so tests look at the first or last one, and clear
// the log where an earlier step would blur the answer. Points for the mouse are asked of the list
// itself, which keeps the tests free of font and row sizes.
struct Heard {
  UINT code;
  int item;
  UINT newState;
  std::u16string text;
  bool textNull;
};

class ListViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::EnsureApp();
    // Returning true makes *result the answer to the message, while false leaves the message to
    // the usual handling. The hook is set before Create so that no notification can arrive without
    // it.
    parent.hook = [this](HWND, UINT msg, WPARAM, LPARAM lParam, LRESULT* result) {
      if (msg != WM_NOTIFY) return false;
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      // Item -1 and the empty text stay as they are for codes that none of the branches below
      // handles.
      Heard h{header->code, -1, 0, {}, false};
      // The notification code decides which structure lParam points to, so each cast has to stay
      // under its own codes.
      if (header->code == LVN_ITEMCHANGED || header->code == LVN_BEGINDRAG) {
        const auto* nm = reinterpret_cast<const NMLISTVIEW*>(lParam);
        h.item = nm->iItem;
        h.newState = nm->uNewState;
      } else if (header->code == NM_DBLCLK || header->code == NM_CLICK || header->code == NM_RCLICK) {
        h.item = reinterpret_cast<const NMITEMACTIVATE*>(lParam)->iItem;
      } else if (header->code == LVN_ENDLABELEDITW || header->code == LVN_BEGINLABELEDITW) {
        const auto* info = reinterpret_cast<const NMLVDISPINFOW*>(lParam);
        h.item = info->item.iItem;
        // Kept apart from the text, because a null pointer and an empty string would both leave
        // h.text empty.
        h.textNull = info->item.pszText == nullptr;
        if (info->item.pszText) h.text = info->item.pszText;
      }
      heard.push_back(h);
      *result = header->code == LVN_ENDLABELEDITW ? keepLabel : FALSE;
      return true;
    };
    ASSERT_TRUE(parent.Create(nullptr, WS_POPUP | WS_VISIBLE, 400, 300));
    // LVS_EDITLABELS is needed for the label tests. For a child window the menu parameter carries
    // the control id. The 380 by 280 size is what the fixed points (370, 270) and (379, 279) in
    // the tests rely on.
    list = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | LVS_LIST | LVS_EDITLABELS, 0, 0, 380, 280,
                           parent.hwnd, reinterpret_cast<HMENU>(static_cast<uintptr_t>(12170)), nullptr, nullptr);
    ASSERT_TRUE(list);
    const char16_t* names[] = {u"Alpha", u"Beta", u"Gamma", u"Delta"};
    for (int i = 0; i < 4; ++i) {
      LVITEMW item{};
      item.mask = LVIF_TEXT | LVIF_PARAM | LVIF_IMAGE;
      item.iItem = i;
      item.pszText = const_cast<WCHAR*>(names[i]);
      item.iImage = i;
      // The offset of 100 keeps an item's data distinct from its index and image number, so a
      // mix-up of fields shows.
      item.lParam = 100 + i;
      // The message returns the index the item received. The tests address items by number, so a
      // different order must stop them here.
      ASSERT_EQ(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)), i);
    }
  }
  // Members are destroyed after TearDown, so the list goes while its parent and the hook still
  // exist.
  void TearDown() override { DestroyWindow(list); }

  // Walks the selection by asking for the next selected item after i, starting at -1 so that item
  // 0 is included. With items 1 and 3 selected the answers are 1, 3 and then -1, which ends the
  // loop.
  std::vector<int> Selected() {
    std::vector<int> out;
    for (int i = -1; (i = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(i), LVNI_SELECTED))) >= 0;)
      out.push_back(i);
    return out;
  }
  // The left field of the rectangle carries the wanted part in and the coordinate out, so it has
  // to be set afresh for each request.
  POINT CentreOf(int i, UINT part = LVIR_LABEL) {
    RECT r{static_cast<LONG>(part), 0, 0, 0};
    EXPECT_TRUE(SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r)));
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  std::vector<UINT> Codes() {
    std::vector<UINT> out;
    for (const Heard& h : heard) out.push_back(h.code);
    return out;
  }

  uitest::Recorder parent;
  HWND list = nullptr;
  std::vector<Heard> heard;
  // The parent's answer to the end of a label edit: TRUE accepts the new text, FALSE keeps the old
  // one.
  LRESULT keepLabel = TRUE;
};

// Packs client coordinates as mouse messages carry them, x in the low word and y in the high word.
// The casts cut each one to 16 bits so that x cannot spill into y.
LPARAM At(POINT p) { return MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y)); }

TEST_F(ListViewTest, ClicksSelectAndTellTheParent) {
  SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, At(CentreOf(1)));
  SendMessageW(list, WM_LBUTTONUP, 0, At(CentreOf(1)));
  EXPECT_EQ(Selected(), std::vector<int>{1});
  ASSERT_FALSE(heard.empty());
  // The selection change has to be reported before the click, so a parent that handles NM_CLICK
  // already finds the new selection.
  EXPECT_EQ(heard.front().code, LVN_ITEMCHANGED);
  EXPECT_EQ(heard.front().item, 1);
  EXPECT_EQ(heard.back().code, static_cast<UINT>(NM_CLICK));
  // With Control held, item 3 joins item 1 instead of replacing it.
  SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON | MK_CONTROL, At(CentreOf(3)));
  EXPECT_EQ(Selected(), (std::vector<int>{1, 3}));
  EXPECT_EQ(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0), 2);
  // A right click on a selected item keeps the selection.
  SendMessageW(list, WM_RBUTTONDOWN, MK_RBUTTON, At(CentreOf(3)));
  EXPECT_EQ(Selected(), (std::vector<int>{1, 3}));
  // A click beside the items clears it.
  SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(370, 270));
  EXPECT_TRUE(Selected().empty());
  // Emptied so that the first entry below belongs to the double click and not to the clicks before
  // it.
  heard.clear();
  SendMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, At(CentreOf(2)));
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.front().code, static_cast<UINT>(NM_DBLCLK));
  EXPECT_EQ(heard.front().item, 2);
  LVITEMW state{};
  // The mask names the state bits to change, and the item comes from wParam, here 0.
  state.stateMask = LVIS_SELECTED;
  state.state = LVIS_SELECTED;
  SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
  EXPECT_EQ(Selected(), std::vector<int>{0});
  LVITEMW get{};
  // Only the fields named in the mask are filled in. Item 2 was inserted with 100 + 2 as its data.
  get.mask = LVIF_PARAM | LVIF_IMAGE;
  get.iItem = 2;
  ASSERT_TRUE(SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&get)));
  EXPECT_EQ(get.lParam, 102);
  EXPECT_EQ(get.iImage, 2);
}

TEST_F(ListViewTest, HitTestsFindItemsInEveryView) {
  // The two lists differ in picture size, so the icon view and the other two views lay out
  // different rectangles.
  HIMAGELIST big = ImageList_Create(64, 48, ILC_COLOR24, 4, 10);
  HIMAGELIST small = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 4, 10);
  SendMessageW(list, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(big));
  SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(small));
  SendMessageW(list, LVM_SETICONSPACING, 0, MAKELPARAM(120, 28));
  // Report view comes last because the column it inserts stays in the list.
  for (const DWORD view : {LVS_ICON, LVS_LIST, LVS_REPORT}) {
    // Only the view bits are exchanged. Writing the view alone would drop WS_CHILD, WS_VISIBLE and
    // the label style.
    SetWindowLongW(list, GWL_STYLE, static_cast<LONG>((GetWindowLongW(list, GWL_STYLE) & ~LVS_TYPEMASK) | view));
    if (view == LVS_REPORT) {
      LVCOLUMNW column{LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM, LVCFMT_LEFT, 40, const_cast<WCHAR*>(u"Name"), 0, 0};
      SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
    }
    for (int i = 0; i < 4; ++i) {
      // The point comes from the list's own icon rectangle, so this checks that layout and hit
      // test agree. The flags must name the icon exactly and not the label.
      LVHITTESTINFO hit{CentreOf(i, LVIR_ICON), 0, -1, 0};
      EXPECT_EQ(SendMessageW(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), i) << "view " << view;
      EXPECT_EQ(hit.flags, LVHT_ONITEMICON);
    }
    // The last pixel of the 380 by 280 list, which none of the three views covers with an item.
    LVHITTESTINFO none{{379, 279}, 0, 0, 0};
    EXPECT_EQ(SendMessageW(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&none)), -1);
    EXPECT_EQ(none.flags, LVHT_NOWHERE);
  }
  // Thumbnails lie in rows of 120-pixel cells.
  SetWindowLongW(list, GWL_STYLE, static_cast<LONG>(GetWindowLongW(list, GWL_STYLE) & ~LVS_TYPEMASK));
  // LVS_ICON is 0, so clearing the view bits was enough to return to the icon view.
  RECT a{LVIR_BOUNDS, 0, 0, 0}, b{LVIR_BOUNDS, 0, 0, 0};
  SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&a));
  SendMessageW(list, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&b));
  // The distance is the 120 set as icon spacing, not the 64-pixel width of the pictures.
  EXPECT_EQ(b.left - a.left, 120);
  EXPECT_EQ(b.top, a.top);
  // The list lives on until TearDown, so it has to let go of the image lists before they are
  // destroyed.
  SendMessageW(list, LVM_SETIMAGELIST, LVSIL_NORMAL, 0);
  SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, 0);
  ImageList_Destroy(big);
  ImageList_Destroy(small);
}

TEST_F(ListViewTest, ReportColumnsSizeToTheirLongestText) {
  SetWindowLongW(list, GWL_STYLE, static_cast<LONG>((GetWindowLongW(list, GWL_STYLE) & ~LVS_TYPEMASK) | LVS_REPORT));
  const char16_t* heads[] = {u"Name", u"Size"};
  for (int c = 0; c < 2; ++c) {
    // Both columns start 10 pixels wide, far too narrow for their texts, so a width that was not
    // recalculated fails the checks below.
    LVCOLUMNW column{LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM, c ? LVCFMT_RIGHT : LVCFMT_LEFT, 10,
                     const_cast<WCHAR*>(heads[c]), 0, c};
    EXPECT_EQ(SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&column)), c);
  }
  LVITEMW sub{};
  sub.iSubItem = 1;
  sub.pszText = const_cast<WCHAR*>(u"1,234,567 bytes and a long tail");
  // wParam names the item and iSubItem the column, so this fills the second cell of item 2.
  ASSERT_TRUE(SendMessageW(list, LVM_SETITEMTEXTW, 2, reinterpret_cast<LPARAM>(&sub)));
  WCHAR text[64];
  LVITEMW get{};
  get.iSubItem = 1;
  get.pszText = text;
  // The capacity counts characters including the terminator and bounds what is written into text.
  get.cchTextMax = 64;
  SendMessageW(list, LVM_GETITEMTEXTW, 2, reinterpret_cast<LPARAM>(&get));
  EXPECT_EQ(std::u16string(text), u"1,234,567 bytes and a long tail");
  // LVSCW_AUTOSIZE_USEHEADER is negative, so it is cut to a word to travel in the low half of
  // lParam without setting bits in the high half.
  SendMessageW(list, LVM_SETCOLUMNWIDTH, 1, MAKELPARAM(static_cast<WORD>(LVSCW_AUTOSIZE_USEHEADER), 0));
  SendMessageW(list, LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(static_cast<WORD>(LVSCW_AUTOSIZE_USEHEADER), 0));
  const LRESULT name = SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0), size = SendMessageW(list, LVM_GETCOLUMNWIDTH, 1, 0);
  // Pixel widths depend on the font, so the columns are only compared: the 31-character text in
  // column 1 must need more room than the short names in column 0.
  EXPECT_GT(size, name);
  EXPECT_GT(size, 100);
}

TEST_F(ListViewTest, ReportCellsHaveRectanglesHitTestsAndFullRowSelection) {
  SetWindowLongW(list, GWL_STYLE, static_cast<LONG>((GetWindowLongW(list, GWL_STYLE) & ~LVS_TYPEMASK) | LVS_REPORT));
  // These widths put the column edges at 0, 100, 160 and 240, the numbers used in the tables
  // below.
  const int widths[] = {100, 60, 80};
  for (int c = 0; c < 3; ++c) {
    LVCOLUMNW column{LVCF_TEXT | LVCF_WIDTH, LVCFMT_LEFT, widths[c], const_cast<WCHAR*>(u"c"), 0, c};
    SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&column));
  }
  RECT row{static_cast<LONG>(LVIR_BOUNDS), 0, 0, 0};
  ASSERT_TRUE(SendMessageW(list, LVM_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&row)));
  // Half the height of row 2 as the list reports it, since header and row heights are not fixed
  // here.
  const int y = (row.top + row.bottom) / 2;
  // Sub-item rectangles lie on their columns; sub-item 0's bounds are the row's.
  const struct {
    int sub, left, right;
  } cells[] = {{0, row.left, row.right}, {1, 100, 160}, {2, 160, 240}};
  for (const auto& c : cells) {
    // For this message the left field carries the wanted part and the top field the column. Both
    // are overwritten by the result.
    RECT r{static_cast<LONG>(LVIR_BOUNDS), c.sub, 0, 0};
    ASSERT_TRUE(SendMessageW(list, LVM_GETSUBITEMRECT, 2, reinterpret_cast<LPARAM>(&r))) << c.sub;
    EXPECT_EQ(r.left, c.left) << c.sub;
    EXPECT_EQ(r.right, c.right) << c.sub;
    EXPECT_EQ(r.top, row.top);
    EXPECT_EQ(r.bottom, row.bottom);
  }
  // The columns are 0 to 2, so 3 is the first index that must be refused.
  RECT beyond{static_cast<LONG>(LVIR_BOUNDS), 3, 0, 0};
  EXPECT_FALSE(SendMessageW(list, LVM_GETSUBITEMRECT, 2, reinterpret_cast<LPARAM>(&beyond)));
  // Row and column under a point: in each column, right of the last one, in the header.
  const struct {
    int x, y, item, sub;
  } hits[] = {{50, y, 2, 0}, {130, y, 2, 1}, {239, y, 2, 2}, {240, y, -1, -1}, {50, 5, -1, -1}};
  // Right edges are exclusive: x = 239 is the last pixel of column 2 and 240 already misses. A
  // miss has to write -1 into both fields, which start at 0.
  for (const auto& h : hits) {
    LVHITTESTINFO info{};
    info.pt = POINT{h.x, h.y};
    EXPECT_EQ(SendMessageW(list, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&info)), h.item) << h.x << "," << h.y;
    EXPECT_EQ(info.iItem, h.item);
    EXPECT_EQ(info.iSubItem, h.sub) << h.x << "," << h.y;
  }
  // A click on another column selects the row only with full-row selection.
  SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(200, y));
  EXPECT_TRUE(Selected().empty());
  // The call returns the previous extended style, 0 here. A wParam of 0 means that all extended
  // styles are replaced, not just some.
  EXPECT_EQ(SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES), 0);
  EXPECT_EQ(SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0), LRESULT(LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES));
  // The same point as before, in column 2 between 160 and 240, so the style alone accounts for the
  // selection.
  SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(200, y));
  EXPECT_EQ(Selected(), std::vector<int>{2});
  // Without a header the rows start at the top.
  SetWindowLongW(list, GWL_STYLE, static_cast<LONG>(GetWindowLongW(list, GWL_STYLE) | LVS_NOCOLUMNHEADER));
  RECT first{static_cast<LONG>(LVIR_BOUNDS), 0, 0, 0};
  SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first));
  EXPECT_EQ(first.top, 0);
}

TEST_F(ListViewTest, LabelEditsEndWithTheParentsAnswer) {
  HWND edit = reinterpret_cast<HWND>(SendMessageW(list, LVM_EDITLABELW, 1, 0));
  ASSERT_TRUE(edit);
  EXPECT_EQ(reinterpret_cast<HWND>(SendMessageW(list, LVM_GETEDITCONTROL, 0, 0)), edit);
  SetWindowTextW(edit, u"Bravo");
  SetFocus(list);  // the edit loses the focus: the edit ends
  // At least two entries, since other notifications may come between the begin and the end. That
  // is why the end is read from the back.
  ASSERT_GE(heard.size(), 2u);
  EXPECT_EQ(heard[0].code, LVN_BEGINLABELEDITW);
  // This refers into the vector, which may move its entries when it grows, so it must not be used
  // once the next edit begins.
  const Heard& end = heard.back();
  EXPECT_EQ(end.code, LVN_ENDLABELEDITW);
  EXPECT_EQ(end.item, 1);
  EXPECT_EQ(end.text, u"Bravo");
  WCHAR text[32];
  LVITEMW get{};
  get.pszText = text;
  get.cchTextMax = 32;
  SendMessageW(list, LVM_GETITEMTEXTW, 1, reinterpret_cast<LPARAM>(&get));
  EXPECT_EQ(std::u16string(text), u"Bravo");
  EXPECT_FALSE(IsWindow(edit));
  // Refused: the old label stays; cancelled: the parent sees no text.
  keepLabel = FALSE;
  edit = reinterpret_cast<HWND>(SendMessageW(list, LVM_EDITLABELW, 2, 0));
  SetWindowTextW(edit, u"Refused");
  SetFocus(list);
  // The buffer and its size in get are reused, while wParam selects item 2.
  SendMessageW(list, LVM_GETITEMTEXTW, 2, reinterpret_cast<LPARAM>(&get));
  EXPECT_EQ(std::u16string(text), u"Gamma");
  // The third edit is cancelled, so its end notification must carry a null text pointer and not an
  // empty or unchanged label.
  SendMessageW(list, LVM_EDITLABELW, 0, 0);
  SendMessageW(list, LVM_CANCELEDITLABEL, 0, 0);
  EXPECT_TRUE(heard.back().textNull);
}

TEST_F(ListViewTest, DraggingAnItemBeginsADragOnce) {
  const POINT from = CentreOf(0);
  SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, At(from));
  // Moves of 2, 20 and 40 pixels follow within one press. Only the total is checked: one
  // notification for item 0, so moving on after the drag has begun must not report it again.
  SendMessageW(list, WM_MOUSEMOVE, MK_LBUTTON, At(POINT{from.x + 2, from.y}));
  SendMessageW(list, WM_MOUSEMOVE, MK_LBUTTON, At(POINT{from.x + 20, from.y + 5}));
  SendMessageW(list, WM_MOUSEMOVE, MK_LBUTTON, At(POINT{from.x + 40, from.y + 9}));
  SendMessageW(list, WM_LBUTTONUP, 0, At(POINT{from.x + 40, from.y + 9}));
  int drags = 0;
  for (const Heard& h : heard)
    if (h.code == LVN_BEGINDRAG) {
      ++drags;
      EXPECT_EQ(h.item, 0);
    }
  EXPECT_EQ(drags, 1);
  SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
  EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 0);
}

}  // namespace
