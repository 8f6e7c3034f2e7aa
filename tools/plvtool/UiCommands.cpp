// plvtool ui ...: the window layer from the shell.
//   ui gallery OUT.png       the control gallery dialog of the language pack, filled in
//   ui dialog ID OUT.png     any dialog of the language pack, as its template makes it
// Without a display the screenshots are taken offscreen; under Xvfb
// (DISPLAY set) they show the fonts as a screen draws them.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/resources/Resources.h"
#include "platform/ui/Controls.h"
#include "platform/ui/User.h"
#include "resources/ResourceIds.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/WindowShot.h"

namespace plvtool {
namespace {

// Opens a dialog from the language pack, lets it paint, saves its picture and prints the size.
// Both commands share one routine and differ in the template id and the dialog procedure they hand
// it: the gallery's fills the controls with sample values and paints the owner-drawn ones, while
// the other leaves the template as it is. The dialog is modeless, so the routine itself pumps the
// messages that make it draw.
HMODULE OpenLanguagePack() {
  // When the variable is set, its file is the only one tried; a failed load does not fall back to
  // the named pack.
  if (const char* path = std::getenv("PLOVORA_PACK_FILE")) return LoadResourcePackFile(path);
  return LoadLibraryW(u"Plovora30en_US.pack");
}

// Paints a static control as a blue picture and any other owner-drawn control in orange, darker
// while it is selected.
void DrawOwnerItem(const DRAWITEMSTRUCT* dis) {
  const bool picture = dis->CtlType == ODT_STATIC;
  HBRUSH fill = CreateSolidBrush(picture ? RGB(52, 101, 164) : (dis->itemState & ODS_SELECTED) ? RGB(200, 80, 30)
                                                                                            : RGB(240, 120, 40));
  // A copy, because the focus frame below shrinks it and the item structure is const.
  RECT r = dis->rcItem;
  FillRect(dis->hDC, &r, fill);
  DeleteObject(fill);
  SetBkMode(dis->hDC, TRANSPARENT);
  SetTextColor(dis->hDC, RGB(255, 255, 255));
  // The control's own font is selected, as a device context does not take it up by itself. The
  // font still belongs to the control's side and is not deleted here.
  SelectObject(dis->hDC, reinterpret_cast<HFONT>(SendMessageW(dis->hwndItem, WM_GETFONT, 0, 0)));
  DrawTextW(dis->hDC, picture ? u"Owner-drawn picture" : u"Drawn", -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  if (dis->itemState & ODS_FOCUS) {
    InflateRect(&r, -2, -2);
    DrawFocusRect(dis->hDC, &r);
  }
}

// TRUE marks a message as handled, and for WM_INITDIALOG it also lets the dialog manager choose
// the first focus. FALSE leaves the message to the default handling.
INT_PTR GalleryProc(HWND dlg, UINT msg, WPARAM, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: {
      for (const char16_t* item : {u"Camera", u"Microphone", u"Screen"})
        SendDlgItemMessageW(dlg, IDC_GALLERY_LIST, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
      // The index counts from 0, so 1 selects "Microphone".
      SendDlgItemMessageW(dlg, IDC_GALLERY_LIST, CB_SETCURSEL, 1, 0);
      for (const char16_t* item : {u"320 x 240", u"640 x 480"})
        SendDlgItemMessageW(dlg, IDC_GALLERY_COMBO, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
      SetDlgItemTextW(dlg, IDC_GALLERY_COMBO, u"Typed value");
      CheckDlgButton(dlg, IDC_GALLERY_CHECK, BST_CHECKED);
      CheckDlgButton(dlg, IDC_GALLERY_TRISTATE, BST_INDETERMINATE);
      CheckRadioButton(dlg, IDC_GALLERY_RADIO1, IDC_GALLERY_RADIO3, IDC_GALLERY_RADIO2);
      SendDlgItemMessageW(dlg, IDC_GALLERY_ICON, STM_SETICON,
                          reinterpret_cast<WPARAM>(LoadIconW(nullptr, IDI_INFORMATION)), 0);
      // The range is set before the position because a trackbar clamps a position to its current
      // range. With ticks every 10 from 0 to 40, position 25 lies between two ticks.
      SendDlgItemMessageW(dlg, IDC_GALLERY_SLIDER, TBM_SETRANGE, TRUE, MAKELPARAM(0, 40));
      SendDlgItemMessageW(dlg, IDC_GALLERY_SLIDER, TBM_SETTICFREQ, 10, 0);
      SendDlgItemMessageW(dlg, IDC_GALLERY_SLIDER, TBM_SETPOS, TRUE, 25);
      SendDlgItemMessageW(dlg, IDC_GALLERY_VSLIDER, TBM_SETRANGE, TRUE, MAKELPARAM(0, 256));
      SendDlgItemMessageW(dlg, IDC_GALLERY_VSLIDER, TBM_SETTICFREQ, 64, 0);
      SendDlgItemMessageW(dlg, IDC_GALLERY_VSLIDER, TBM_SETPOS, TRUE, 64);
      SendDlgItemMessageW(dlg, IDC_GALLERY_PROGRESS, PBM_SETRANGE32, 0, 100);
      SendDlgItemMessageW(dlg, IDC_GALLERY_PROGRESS, PBM_SETPOS, 60, 0);
      // Range 1 to 20, page 4, position 8. The furthest position a page of 4 allows is 20 - 4 + 1
      // = 17, so 8 is kept as given.
      SCROLLINFO si{sizeof si, SIF_ALL, 1, 20, 4, 8, 0};
      SetScrollInfo(GetDlgItem(dlg, IDC_GALLERY_HSCROLL), SB_CTL, &si, TRUE);
      SetScrollInfo(GetDlgItem(dlg, IDC_GALLERY_VSCROLL), SB_CTL, &si, TRUE);
      return TRUE;
    }
    case WM_DRAWITEM:
      DrawOwnerItem(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      return TRUE;
    default: return FALSE;
  }
}

INT_PTR PlainProc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG ? TRUE : FALSE; }

int Shoot(int id, DLGPROC proc, const std::string& out) {
  if (!InitUiApplication()) return Fail("the window layer could not start Qt");
  HMODULE pack = OpenLanguagePack();
  if (!pack) return Fail("the language pack Plovora30en_US.pack is not there: " + GetLastResourcePackMessage());
  HWND dlg = CreateDialogParamW(pack, MAKEINTRESOURCEW(id), nullptr, proc, 0);
  if (!dlg) return Fail(GetLastDialogError());
  ShowWindow(dlg, SW_SHOW);
  // Painting happens in answer to messages, so without this wait the picture could miss controls
  // not yet drawn.
  PumpMessagesFor(100);
  uint32_t width = 0, height = 0;
  const bool saved = SaveWindowShot(dlg, out, &width, &height);
  // The window goes before the pack that its template came from. The save result is kept, so a
  // failed save is reported only after this clean-up.
  DestroyWindow(dlg);
  FreeLibrary(pack);
  if (!saved) return Fail("cannot write " + out);
  std::printf("%s: %ux%u\n", out.c_str(), width, height);
  return 0;
}

int UiGallery(const Args& args) {
  if (args.size() != 1) return Fail("usage: plvtool ui gallery OUT.png");
  return Shoot(IDD_CONTROL_GALLERY, GalleryProc, args[0]);
}

int UiDialog(const Args& args) {
  if (args.size() != 2) return Fail("usage: plvtool ui dialog ID OUT.png");
  int id = 0;
  const std::string& text = args[0];
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  // The id must fill the whole argument, so "12x" is refused, and it must fit the 16 bits that
  // MAKEINTRESOURCEW can carry.
  if (ec != std::errc() || end != text.data() + text.size() || id < 1 || id > 65535)
    return Fail("not a dialog id: " + text);
  return Shoot(id, PlainProc, args[1]);
}

PLV_COMMAND("ui gallery", "OUT.png", UiGallery);
PLV_COMMAND("ui dialog", "ID OUT.png", UiDialog);

}  // namespace
}  // namespace plvtool
