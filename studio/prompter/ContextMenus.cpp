// The teleprompter window's context menus: one for the script text (made
// once), the others built on each right click by what lies under the pointer
// (the empty tile column, a tile's body, its effect, sound, content or
// sync-media zone), and the one dispatcher of their commands. Tiles travel
// between shows on the clipboard as "QBTavishTray" (one action) and
// "QBTavishTraySet" (several, with their script positions).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "platform/resources/Resources.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/UserMenus.h"
#include "platform/ui/UserWindows.h"
#include "platform/win32/Clipboard.h"
#include "studio/app/AppEnvironment.h"
#include "studio/control/Controller.h"
#include "studio/core/Undo.h"
#include "studio/properties/Atom.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/properties/PropertySetClipboard.h"
#include "studio/prompter/ActionTile.h"
#include "studio/prompter/MenuItemList.h"
#include "studio/prompter/TeleprompterWindow.h"
#include "studio/prompter/TraySet.h"
#include "studio/show/Action.h"
#include "studio/show/Effect.h"
#include "studio/show/OleContent.h"

namespace Quelbrook {
namespace {

constexpr UINT kFaceString = 11028;
constexpr UINT kCameraLabel = 12932;
// Distance in script pixels by which a pasted tray or a camera tile goes in above the click: a
// right click at script y 500 gives 465.
constexpr float kPasteLift = 35;

// Windows returns the same id for the same format name in other processes of the session, so a
// tray copied in one running instance can be pasted in another.
UINT TrayFormat() {
  static const UINT format = RegisterClipboardFormatW(u"QBTavishTray");
  return format;
}
UINT TraySetFormat() {
  static const UINT format = RegisterClipboardFormatW(u"QBTavishTraySet");
  return format;
}
// Registered with the tray formats; nothing here writes or reads them.
void RegisterOtherFormats() {
  // The comma expression exists for its two calls; as the initialiser of a static it runs on the
  // first call and is skipped afterwards.
  static const bool done = (RegisterClipboardFormatW(u"QBTavishEffect"), RegisterClipboardFormatW(u"QBTavishContent"), true);
  (void)done;
}

// With a buffer size of 0, LoadStringW stores a pointer into the read-only resource instead of
// copying. That text need not end in a null, so the returned length bounds the string; a failed
// load gives an empty one.
std::u16string MenuText(UINT id) {
  LPCWSTR text = nullptr;
  const int n = LoadStringW(GetResourcePackModule(), id, reinterpret_cast<LPWSTR>(&text), 0);
  return n > 0 && text ? std::u16string(text, static_cast<size_t>(n)) : std::u16string();
}

// The command is the id that TrackPopupMenu hands back for dispatch, while the label only picks
// the resource string. The two often differ, so changing one must not drag the other along.
void Item(HMENU menu, UINT command, UINT label, UINT state = 0) {
  AppendMenuW(menu, MF_STRING | state, command, MenuText(label).c_str());
}
void Separator(HMENU menu) { AppendMenuW(menu, MF_SEPARATOR, 0, nullptr); }

void SetDefault(HMENU menu, UINT command) {
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_STATE;
  // Setting fState replaces the whole state, so the item also ends up enabled and unchecked. Call
  // this after the item has been appended, because it is looked up by command id.
  info.fState = MFS_DEFAULT;
  SetMenuItemInfoW(menu, command, FALSE, &info);
}

// The show set's script font keys.
struct FontKeys {
  int32_t useCustom = 0, height = 22;
};
// Without a controller or show set the defaults stand, custom off and height 22, which makes the
// text menu check 12076.
FontKeys ReadFontKeys(IQBTavCtrl* c) {
  FontKeys k;
  if (!c) return k;
  if (IQBPropertySet* show = c->GetShowSet()) {
    pgetf(show, "FontUseCustom%i", &k.useCustom);
    pgetf(show, "FontHeight%i", &k.height);
    show->Release();
  }
  return k;
}

// The main content of an action when it contributes menu items.
CQBContentOLE* ObjectContent(CQBAction* action) {
  return action ? dynamic_cast<CQBContentOLE*>(action->MainContent()) : nullptr;
}

}  // namespace

// Nested updates are counted, and the refresh goes out when the count falls back to 0. A surplus
// call at 0 does nothing.
void CQBTPDirWnd::EndUpdate() {
  if (suppressed_ > 0 && --suppressed_ == 0) SendRefresh();
}

// Code 0 returns the cached text menu, which the window keeps; the other codes return a new menu
// that the caller must destroy. A null result means the code has no menu.
HMENU CQBTPDirWnd::BuildContextMenu(int32_t code, CQBAction* action) {
  RegisterOtherFormats();
  IQBTavCtrl* c = Controller();
  Action* tile = action ? FindTile(action) : nullptr;
  if (code == 0) {
    if (!textMenu_) {
      textMenu_ = CreatePopupMenu();
      Item(textMenu_, 12724, 12770);
      Item(textMenu_, 12725, 12771);
      Separator(textMenu_);
      Item(textMenu_, 12723, 12767);
      Item(textMenu_, 12732, 12768);
      Item(textMenu_, 12721, 12769);
      Separator(textMenu_);
      Item(textMenu_, 12722, 12762);
      Separator(textMenu_);
      Item(textMenu_, 12074, 12795);
      Item(textMenu_, 12076, 12796);
      Item(textMenu_, 12078, 12797);
      Item(textMenu_, 12107, 12824);
    }
    // The menu is built once but undo, selection, clipboard and font change between clicks, so
    // these states are set again at each opening.
    const auto enable = [&](UINT id, bool on) { EnableMenuItem(textMenu_, id, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED)); };
    const auto check = [&](UINT id, bool on) { CheckMenuItem(textMenu_, id, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED)); };
    TAVISHUTILS::UndoRedoMgr* undo = TAVISHUTILS::UndoRedoMgr::Get();
    enable(12724, undo->CanUndo());
    enable(12725, undo->CanRedo());
    enable(12723, Anchor() != Caret());
    enable(12732, Anchor() != Caret());
    enable(12721, IsClipboardTextAvailable());
    const FontKeys keys = ReadFontKeys(c);
    // The heights must match those ApplyFontSize stores for the same commands. At most one of the
    // four items is checked, and none when custom is off with a height such as 30.
    check(12074, keys.useCustom == 0 && keys.height == 21);
    check(12076, keys.useCustom == 0 && keys.height == 22);
    check(12078, keys.useCustom == 0 && keys.height == 24);
    check(12107, keys.useCustom != 0);
    return textMenu_;
  }
  HMENU menu = CreatePopupMenu();
  switch (code) {
    case 1: {
      const bool start = StartMarkerTile() != nullptr, end = EndMarkerTile() != nullptr;
      if (start) Item(menu, 13067, 13060);
      if (end) Item(menu, 13068, 13062);
      if (start && end) Item(menu, 13072, 13071);
      if (start || end) Separator(menu);
      Item(menu, 12957, 12958);
      Separator(menu);
      // One paste item at most is offered; a single tray is tested first and wins if both formats
      // are present.
      if (IsClipboardFormatAvailable(TrayFormat())) {
        Item(menu, 12757, 12757);
        Separator(menu);
      } else if (IsClipboardFormatAvailable(TraySetFormat())) {
        Item(menu, 12758, 12758);
        Separator(menu);
      }
      Item(menu, 13034, 12672);
      Item(menu, 13036, 12674);
      Separator(menu);
      Item(menu, 12736, 12927);
      break;
    }
    case 2: {
      bool any = false;
      // A tile that already carries the marker gets the removal item further down instead of the
      // two that set it. A null tile fails this test and the ones after it.
      if (tile && CanMarkStart(tile) && !tile->Has(Action::kStartMarker)) {
        Item(menu, 13063, 13059);
        Item(menu, 13065, 13912);
        any = true;
      }
      if (tile && CanMarkEnd(tile) && !tile->Has(Action::kEndMarker)) {
        Item(menu, 13064, 13061);
        Item(menu, 13066, 13911);
        any = true;
      }
      if (tile && tile->Has(Action::kStartMarker)) Item(menu, 13067, 13060), any = true;
      if (tile && tile->Has(Action::kEndMarker)) Item(menu, 13068, 13062), any = true;
      if (any) Separator(menu);
      // The command stays 12002 in both states because it toggles; only the label changes, to
      // 12005 while the tile is collapsed.
      Item(menu, 12002, tile && tile->Has(Action::kCollapsed) ? 12005 : 12002);
      if (tile && !tile->EffectThumbnail().empty() && !tile->ContentThumbnail().empty()) Item(menu, 12735, 12928);
      Separator(menu);
      if (action) {
        Item(menu, 12753, 12753);
        Item(menu, 12754, 12754);
        // The set commands work on the selection rather than on the clicked action, so they appear
        // from two selected tiles upwards.
        if (CountSelected() > 1) {
          Item(menu, 12755, 12755);
          Item(menu, 12756, 12756);
        }
        Separator(menu);
      }
      Item(menu, 12733, 12929);
      break;
    }
    case 3:
      // Codes 3, 4 and 5 share command 12165 and its label. OnContextCommand needs the code passed
      // along with it to tell what to run.
      Item(menu, 12165, 12930);
      SetDefault(menu, 12165);
      break;
    case 4:
      Item(menu, 12165, 12930);
      SetDefault(menu, 12165);
      Separator(menu);
      Item(menu, 12733, 12931);
      break;
    case 5: {
      Item(menu, 12165, 12930);
      SetDefault(menu, 12165);
      Separator(menu);
      Item(menu, 12960, 12962);
      Item(menu, 12957, 12958);
      if (CQBContentOLE* object = ObjectContent(action)) {
        std::vector<QBContentCommand> commands;
        if (object->FillCommands(&commands) == 0 || !commands.empty()) {
          MenuItemList list;
          for (const QBContentCommand& cmd : commands)
            list.Add({cmd.id, MenuItemList::CopyText(cmd.text.c_str()), cmd.menuFlags, cmd.kind & MenuItemList::kSubmenu});
          int32_t index = 0;
          list.BuildMenu(menu, 5, &index);
        }
      }
      if (action && action->Effect()) {
        Separator(menu);
        const std::u16string label = MenuText(kCameraLabel);
        if (IQBPropertySet* devices = DevicesSet()) {
          // Effect 1900 leaves out the first camera. Its loop starts at i = 1, which reads
          // "CQBContentCam[1]%p", shows the number 2 and uses command 12614.
          const int32_t first = action->Effect()->FXId() == 1900 ? 1 : 0;
          for (int32_t i = first; i < 3; ++i) {
            IQBPropertySet* camera = nullptr;
            char key[48];
            std::snprintf(key, sizeof key, "CQBContentCam[%d]%%p", i);
            // A camera without an entry is left out, but the others keep their number and command,
            // since both come from i and not from the menu position.
            if (pgetf(devices, key, &camera) != 0 || !camera) continue;
            // "%s %d": the label and the camera's number.
            const std::u16string name = label + u" " + std::u16string(1, static_cast<char16_t>(u'1' + i));
            AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(12613 + i), name.c_str());
            camera->Release();
          }
        } else {
          // Without a Devices set there is nothing to enumerate, so one unnumbered item stands for
          // the first camera's command.
          Item(menu, 12613, kCameraLabel);
        }
      }
      break;
    }
    case 6: Item(menu, 12733, 12671); break;
    default:
      DestroyMenu(menu);
      return nullptr;
  }
  return menu;
}

LRESULT CQBTPDirWnd::OnRButtonUp(UINT msg, WPARAM w, LPARAM l, BOOL&) {
  if (!editing_) return 0;
  lastRightUp_ = MSG{m_hWnd, msg, w, l, 0, {}, 0};
  if (::GetCapture() == m_hWnd) ::ReleaseCapture();
  ::SetFocus(m_hWnd);
  POINT screen{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
  ::ClientToScreen(m_hWnd, &screen);
  // 8 lies outside the accepted range, so if ClassifyPoint leaves the code alone the click ends
  // without a menu.
  int32_t code = 8;
  CQBAction* action = nullptr;
  ClassifyPoint(static_cast<float>(GET_X_LPARAM(l)), static_cast<float>(GET_Y_LPARAM(l)), &code, &action);
  if (code < 0 || code > 6) return 0;
  if (code == 2 && action)
    if (Action* tile = FindTile(action)) BringToTop(tile);
  // The click becomes a script position: first the mouse factor, then the scroll offset. With a
  // factor of 1.5 and a scroll of 400, window y 100 gives 550. ClassifyPoint above gets the
  // unscaled window point instead.
  float y = static_cast<float>(GET_Y_LPARAM(l));
  float x = 0;
  ToModelPoint(&x, &y);
  y += ScrollPosition();
  HMENU menu = BuildContextMenu(code, action);
  if (!menu) return 0;
  // TPM_RETURNCMD makes the call wait and return the chosen id, or 0 when the menu is dismissed;
  // with TPM_NONOTIFY no WM_COMMAND is sent, so the dispatch below is the one path.
  const UINT command = static_cast<UINT>(
      TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, screen.x, screen.y, 0, m_hWnd, nullptr));
  // The text menu is cached for the next click and must survive; destroying it would leave
  // textMenu_ dangling.
  if (menu != textMenu_) DestroyMenu(menu);
  if (command) OnContextCommand(command, y, code, action);
  return 0;
}

// Runs one menu command. `y` is a script position with the scroll already added, and `code` is the
// zone the menu was built for, which decides what 12165 and 12733 do. A dismissed menu or a
// cancelled dialog counts as success and returns 0.
HRESULT CQBTPDirWnd::OnContextCommand(UINT command, float y, int32_t code, CQBAction* action) {
  IQBTavCtrl* c = Controller();
  Action* tile = action ? FindTile(action) : nullptr;
  // These commands use the clicked action, so without one they end here with 0. Paste, font and
  // time-marker commands are absent from the list because they also run on empty space.
  const bool needsAction = command == 11107 || command == 12002 || command == 12165 ||
                           (command >= 12613 && command <= 12620) || command == 12733 || command == 12734 ||
                           command == 12735 || command == 12753 || command == 12754 || (command >= 13063 && command <= 13066);
  if (needsAction && !action) return 0;
  switch (command) {
    case 0:
    case 12030: return 0;
    case 11107: return c ? c->GetActionContentValue(action) : E_FAIL;
    case 12002:
      if (tile) ToggleCollapse(tile);
      return 0;
    case 12074: return ApplyFontSize(21);
    case 12076: return ApplyFontSize(22);
    case 12078: return ApplyFontSize(24);
    case 12107: return ApplyFontSize(-1);
    case 12165:
      if (!c) return E_FAIL;
      if (code == 3) return c->PerformActionNow(action);
      if (code == 4) return c->PreviewActionSound(action);
      if (code == 5) return c->PreviewAction(action);
      return 0;
    case 12686: return c ? c->RequestShowIcon(0) : E_FAIL;
    case 12721: Paste(); return 0;
    case 12722: SetSelectionByIndex(0, TextLength()); return 0;
    case 12723: Cut(); return 0;
    case 12732: Copy(); return 0;
    case 12724: TAVISHUTILS::UndoRedoMgr::Get()->Undo(); return 0;
    case 12725: TAVISHUTILS::UndoRedoMgr::Get()->Redo(); return 0;
    case 12733:
      if (!c) return E_FAIL;
      if (code == 2) return c->DeleteAction(action);
      if (code == 3) return c->NotImplemented102();
      if (code == 4) return c->ClearActionAudio(action);
      if (code == 5) return c->RemoveActionMedia(action);
      if (code == 6) return c->RemoveActionLink(action);
      return 0;
    case 12734: {
      CQBAction* target = action;
      return c ? c->AddFileAtPosition(nullptr, &target, 0, y, 0, -1) : E_FAIL;
    }
    case 12735: MakeRoomAfter(action); return 0;
    case 12736: {
      const UINT flags = MB_OKCANCEL | MB_ICONQUESTION | MB_TASKMODAL | MB_TOPMOST;
      int32_t answer = 0;
      // The application environment shows the question when there is one, the dialog service
      // otherwise. Anything but OK leaves the show untouched.
      if (AppEnvironment* env = AppEnvironment::Get()) answer = env->MessageBoxIds(m_hWnd, 12867, 12868, flags);
      else answer = plvui::GetDialogService()->MessageBox(m_hWnd, MenuText(12867), MenuText(12868), flags);
      if (answer != IDOK || !c) return 0;
      // The bracket holds redraws back while the items go, and EndUpdate then asks for one if this
      // was the outermost update.
      BeginUpdate();
      const HRESULT hr = c->ClearAllItems();
      EndUpdate();
      return hr;
    }
    case 12753:
    case 12754:
      // Cutting is a copy followed by a delete. The order matters, since the action's properties
      // have to be read before it goes.
      CopyTray(action);
      if (command == 12754 && c) return c->DeleteAction(action);
      return 0;
    case 12755:
    case 12756: {
      CopyTraySet();
      if (command == 12756 && c) {
        // The actions are collected before the first delete, because NextSelected continues from
        // the previous tile and that tile may be gone after its action is deleted.
        std::vector<CQBAction*> doomed;
        for (Action* t = NextSelected(nullptr); t; t = NextSelected(t)) doomed.push_back(t->ShowAction());
        for (CQBAction* a : doomed)
          if (a) c->DeleteAction(a);
      }
      return 0;
    }
    case 12757: PasteTray(y); return 0;
    case 12758: PasteTraySet(y); return 0;
    case 12957: {
      // Paste Special: the clipboard's picture as a still-picture content.
      std::u16string picture;
      if (!PasteSpecialDialog(&picture)) return 0;
      CQBAction* target = action;
      return c ? c->AddFileAtPosition(picture.c_str(), &target, 0, y, 1, -1) : E_FAIL;
    }
    case 12960: {
      // Insert Object: an object from a file goes the way of a dropped file.
      std::u16string path;
      if (!InsertObjectDialog(&path)) return 0;
      // AddDroppedFile is given a window y, so the scroll offset added in OnRButtonUp is taken off
      // again.
      return AddDroppedFile(path, static_cast<float>(GetTileColumnX()), y - ScrollPosition(), true);
    }
    case 13034: return c ? c->AddAllTimeMarkers() : E_FAIL;
    case 13036: return c ? c->DeleteAllTimeMarkers() : E_FAIL;
    case 13063:
    case 13065:
      // 13063 and 13065 mark the same tile here and differ in the flag the controller gets, 1 or
      // 0. The tile's marker changes even when there is no controller.
      SetMarkerTile(true, tile);
      return c ? c->SetStartMark(action, command == 13063 ? 1 : 0) : E_FAIL;
    case 13064:
    case 13066:
      SetMarkerTile(false, tile);
      return c ? c->SetEndMark(action, command == 13064 ? 1 : 0) : E_FAIL;
    case 13067:
      SetMarkerTile(true, nullptr);
      return c ? c->SetStartMark(nullptr, 1) : E_FAIL;
    case 13068:
      SetMarkerTile(false, nullptr);
      return c ? c->SetEndMark(nullptr, 0) : E_FAIL;
    case 13072:
      SetMarkerTile(true, nullptr);
      SetMarkerTile(false, nullptr);
      if (!c) return E_FAIL;
      c->SetStartMark(nullptr, 1);
      return c->SetEndMark(nullptr, 0);
    default: break;
  }
  if (command >= 12613 && command <= 12620) {
    // The command's offset from 12613 gives the digit: 12614 becomes "Camera2.bmp". The range
    // allows for eight, up to 12620, although the menu above goes no further than 12615.
    const std::u16string name = u"Camera" + std::u16string(1, static_cast<char16_t>(u'1' + (command - 12613))) + u".bmp";
    // 1 is what AddFileAtPosition receives if the controller leaves the flag unset.
    int32_t flag = 1;
    if (!c) return E_FAIL;
    c->GetMainSourceIndex(action, &flag);
    CQBAction* target = action;
    return c->AddFileAtPosition(name.c_str(), &target, 0, y - kPasteLift, flag, -1);
  }
  // The action's own command handler: its content's commands.
  if (CQBContentOLE* object = ObjectContent(action))
    return object->RunCommand(static_cast<int32_t>(command), static_cast<intptr_t>(y));
  return 0;
}

// Takes one of the fixed heights 21, 22 or 24, or -1 to ask with the font dialog; other values
// fail before anything changes. The font is applied to the window first and then stored in the
// show set, where ReadFontKeys finds it for the check marks.
HRESULT CQBTPDirWnd::ApplyFontSize(int32_t size) {
  std::u16string face;
  int32_t height = 0;
  uint32_t flags = 0;
  int32_t custom = 0;
  if (size == 21 || size == 22 || size == 24) {
    face = MenuText(kFaceString);
    if (face.empty()) face = u"Arial";
    height = size;
  } else if (size == -1) {
    plvui::FontChoice initial;
    if (ScriptFont()) ScriptFont()->GetLogFont(&initial.font);
    // The dialog counts in tenths: a line height of 22 goes in as 220, and a choice of 220 comes
    // back as height 22.
    initial.pointSizeTenths = (ScriptFont() ? ScriptFont()->LineHeight() : 22) * 10;
    plvui::FontChoice chosen;
    if (!plvui::GetDialogService()->ChooseFont(m_hWnd, initial, &chosen)) return 0;
    face = chosen.font.lfFaceName;
    // The division truncates, so a choice below 10 tenths would give 0; the height is kept at 1 or
    // more.
    height = std::max(1, chosen.pointSizeTenths / 10);
    // Bit 0 stands for a weight other than 400, lighter ones included, and bit 1 for italic. A
    // bold italic choice gives 3.
    flags = (chosen.font.lfWeight != 400 ? 1u : 0u) | (chosen.font.lfItalic ? 2u : 0u);
    custom = 1;
  } else {
    return E_INVALIDARG;
  }
  SetScriptFont(face, height, flags);
  if (IQBTavCtrl* c = Controller()) {
    if (IQBPropertySet* show = c->GetShowSet()) {
      psetf(show, "FontFlags%i", static_cast<int32_t>(flags));
      psetf(show, "FontName%S", face.c_str());
      psetf(show, "FontUseCustom%i", custom);
      psetf(show, "FontHeight%i", height);
      show->Release();
    }
  }
  UpdateLayout();
  RewrapFrom(0);
  SendRefresh();
  return 0;
}

void CQBTPDirWnd::CopyTray(CQBAction* action) {
  IQBPropertySet* set = nullptr;
  if (!action || CreatePropertySet(&set) != 0 || !set) return;
  if (IQBPropertySet* own = action->GetPropertySet()) {
    // The deep copy separates the clipboard's set from the live action, so it stays intact when a
    // cut deletes the action next.
    set->CopyFrom(own, QBPS_COPY_OVERWRITE | QBPS_COPY_DEEP);
    own->Release();
  }
  CopyPropertySetToClipboard(set, TrayFormat());
  set->Release();
}

// Writes the selected actions as "Action" and "ActionOffset" entries sharing an index, then their
// "Count" and the topmost position as "Offset". Anchors 300, 120 and 450 give a count of 3 and an
// offset of 120.
void CQBTPDirWnd::CopyTraySet() {
  IQBPropertySet* set = nullptr;
  if (CreatePropertySet(&set) != 0 || !set) return;
  const QBAtom actionAtom = AtomFromName("Action"), offsetAtom = AtomFromName("ActionOffset");
  int32_t n = 0;
  float top = 10000000.0f;
  for (Action* t = NextSelected(nullptr); t; t = NextSelected(t)) {
    CQBAction* a = t->ShowAction();
    IQBPropertySet* copy = nullptr;
    // A tile that can't be copied is skipped without advancing n, so the stored indices run from 0
    // to Count - 1 without holes.
    if (!a || CreatePropertySet(&copy) != 0 || !copy) continue;
    if (IQBPropertySet* own = a->GetPropertySet()) {
      copy->CopyFrom(own, QBPS_COPY_OVERWRITE | QBPS_COPY_DEEP);
      own->Release();
    }
    const float anchor = t->Anchor();
    set->SetProp(QBATOM_PROPERTYSET, static_cast<uint32_t>(n), actionAtom, &copy, sizeof(copy));
    set->SetProp(QBATOM_FLOAT32, static_cast<uint32_t>(n), offsetAtom, &anchor, sizeof(anchor));
    copy->Release();
    top = std::min(top, anchor);
    ++n;
  }
  set->SetProp(QBATOM_INT32, 0, AtomFromName("Count"), &n, sizeof(n));
  set->SetProp(QBATOM_FLOAT32, 0, AtomFromName("Offset"), &top, sizeof(top));
  CopyPropertySetToClipboard(set, TraySetFormat());
  set->Release();
}

void CQBTPDirWnd::PasteTray(float y) {
  IQBTavCtrl* c = Controller();
  IQBPropertySet* set = nullptr;
  if (!c || CreatePropertySet(&set) != 0 || !set) return;
  HCURSOR arrow = ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
  // Nothing is added unless the clipboard really yields a tray. The position is cut to whole
  // pixels: y 500.7 becomes 465.
  if (PastePropertySetFromClipboard(set, TrayFormat()) == 0) c->CopyAction(set, 0, std::trunc(y - kPasteLift), 0);
  ::SetCursor(arrow ? arrow : ::LoadCursorW(nullptr, IDC_ARROW));
  set->Release();
}

void CQBTPDirWnd::PasteTraySet(float y) {
  IQBTavCtrl* c = Controller();
  IQBPropertySet* set = nullptr;
  if (!c || CreatePropertySet(&set) != 0 || !set) return;
  std::vector<TraySetEntry> entries;
  if (PastePropertySetFromClipboard(set, TraySetFormat()) == 0) TraySetEntries(set, y, &entries);
  // The set can go before the entries are used, as each entry carries its own reference, released
  // in the loop below once its action has been copied.
  set->Release();
  if (entries.empty()) return;
  HCURSOR arrow = ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
  // All additions run inside one bulk edit. The early returns stand above this line, so a begun
  // edit reaches its EndBulkEdit.
  c->BeginBulkEdit();
  for (const TraySetEntry& e : entries) {
    c->CopyAction(e.set, 0, e.y, 0);
    e.set->Release();
  }
  c->EndBulkEdit();
  ::SetCursor(arrow ? arrow : ::LoadCursorW(nullptr, IDC_ARROW));
}

void CQBTPDirWnd::MakeRoomAfter(CQBAction* action) {
  IQBTavCtrl* c = Controller();
  Action* tile = action ? FindTile(action) : nullptr;
  if (!c || !tile) return;
  double gap = -1;
  // gap starts at -1, so a failed call and an answer without a usable value both end here with
  // nothing moved.
  if (c->GetGapToNextAction(action, &gap) != 0 || gap < 0) return;
  // The next action: the smallest anchor below this tile's.
  Action* next = nullptr;
  // The whole list is searched, so its order doesn't matter. Tiles at exactly the same anchor
  // don't count as following.
  for (Action* t = FirstTile(); t; t = t->next)
    if (t != tile && t->Anchor() > tile->Anchor() && (!next || t->Anchor() < next->Anchor())) next = t;
  if (!next || !next->ShowAction()) return;
  const double start = std::max(gap, static_cast<double>(action->GetActOffset()) + 3);
  const float delta = static_cast<float>(start - next->ShowAction()->GetActOffset());
  // One undoable step.
  ShiftActionsFrom(next->ShowAction(), delta);
}

}  // namespace Quelbrook
