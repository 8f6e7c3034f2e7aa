// The teleprompter window's input: keys and typing, text selection with the
// mouse, pressing, dragging and trimming tiles, the trigger strip, the
// wheel and file drops.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/ui/ShellDrop.h"
#include "platform/ui/UserWindows.h"
#include "studio/app/AppEnvironment.h"
#include "studio/control/Controller.h"
#include "studio/core/Path.h"
#include "studio/engine/DShowUtils.h"
#include "studio/properties/Atom.h"
#include "studio/prompter/ActionTile.h"
#include "studio/prompter/TeleprompterWindow.h"
#include "studio/show/Action.h"

namespace Quelbrook {
namespace {

constexpr UINT kBackspaceUndoString = 15023;
constexpr UINT kMoveUndoString = 15024;
// MAX_PATH, 260, less the terminating null.
constexpr size_t kMaxDroppedPath = 259;

float PointX(LPARAM l) { return static_cast<float>(GET_X_LPARAM(l)); }
float PointY(LPARAM l) { return static_cast<float>(GET_Y_LPARAM(l)); }

// After a file of these kinds, OnDropFiles spaces the next one by the media's length instead of
// the action separation.
bool IsVideoKind(int32_t kind) { return kind == 1 || kind == 2 || kind == 3 || kind == 23; }

}  // namespace

// --- Keyboard ---------------------------------------------------------------

LRESULT CQBTPDirWnd::OnKeyDown(UINT, WPARAM key, LPARAM, BOOL&) {
  if (!editing_) return 0;
  // 229 is the key code Windows sends while the input method itself handles the key; completing on
  // it would end the composition at its own keystrokes.
  if (IsComposing() && key != 229) CompleteComposition();
  // Shift and Ctrl may arrive as the general, the left or the right key code, so all three are
  // accepted, here and in OnKeyUp.
  if (key == 16 || key == 160 || key == 161) return shift_ = true, 0;
  if (key == 17 || key == 162 || key == 163) return ctrl_ = true, 0;
  if (ctrl_ && key == 'F') return FindFromKeyboard(), 0;
  Navigate(static_cast<UINT>(key));
  return 0;
}

LRESULT CQBTPDirWnd::OnKeyUp(UINT, WPARAM key, LPARAM, BOOL&) {
  if (key == 16 || key == 160 || key == 161) shift_ = false;
  if (key == 17 || key == 162 || key == 163) ctrl_ = false;
  return 0;
}

// Works out the new caret index `p` for a navigation key and sets the selection once at the end.
// Cases that return instead of breaking leave out that last step.
void CQBTPDirWnd::Navigate(UINT key) {
  if (IsReadOnly()) return;
  const int32_t caret = Caret();
  int32_t p = caret;
  float x = 0, y = 0;
  PointFromChar(caret, &x, &y);
  const float lh = static_cast<float>(LineHeight());
  const bool vertical = key == 33 || key == 34 || key == 38 || key == 40;
  if (vertical) {
    // The first vertical key stores the caret's x and later ones reuse it, so a caret that passes
    // through a short line returns to its old column. A key that is not vertical drops the stored
    // value.
    if (!haveVerticalX_) verticalX_ = x, haveVerticalX_ = true;
    x = verticalX_;
  } else {
    haveVerticalX_ = false;
  }
  const auto& lines = LineIndex();
  switch (key) {
    case 33:
      if (ctrl_) return SetFullScreen(!IsFullScreen());
      p = CharFromPoint(x, y - ViewHeight() - lh);
      break;
    case 34:
      if (ctrl_) return;
      p = CharFromPoint(x, y + ViewHeight() + 2 * lh);
      break;
    case 35: {
      if (ctrl_) {
        p = TextLength();
        break;
      }
      const int32_t line = LineFromChar(caret);
      const int32_t n = static_cast<int32_t>(lines.size());
      if (line + 1 >= n) {
        p = TextLength();
        break;
      }
      // The next line's start less one stays before the character that ends this line. With line
      // starts 0, 6 and 11, End on the first line gives 5. On the second, 11 is used as it is
      // unless the text ends with a feed, which makes it 10.
      p = lines[static_cast<size_t>(line) + 1];
      const bool last = line + 2 >= n;
      const bool endsWithFeed = TextLength() > 0 && Text()[static_cast<size_t>(TextLength() - 1)] == 10;
      if (!(last && !endsWithFeed)) --p;
      break;
    }
    case 36: {
      if (ctrl_) {
        p = 0;
        SetScrollPosition(0, true);
        break;
      }
      const int32_t line = LineFromChar(caret);
      p = lines[std::min<size_t>(static_cast<size_t>(line), lines.size() - 1)];
      break;
    }
    case 37: p = ctrl_ ? FindWordStart(caret - 1) : caret - 1; break;
    case 38: p = CharFromPoint(x, y - lh); break;
    case 39: p = ctrl_ ? FindWordEnd(caret) + 1 : caret + 1; break;
    case 40: p = CharFromPoint(x, y + lh); break;
    case 46:
      // With nothing selected, the character after the caret is selected first, so that
      // DeleteSelection serves both cases. At the end of the text there is none to select.
      if (Anchor() == Caret() && caret < TextLength()) SetSelectionByIndex(caret, caret + 1);
      DeleteSelection();
      return;
    default: return;
  }
  // Shift keeps the anchor and so extends the selection; without it both ends move to `p`.
  SetSelectionByIndex(shift_ ? Anchor() : p, p);
}

LRESULT CQBTPDirWnd::OnChar(UINT, WPARAM wParam, LPARAM, BOOL&) {
  if (!editing_ || IsReadOnly()) return 0;
  const char16_t code = static_cast<char16_t>(wParam);
  // While a mouse button is held, typing is ignored except for Tab. That looks for a tile other
  // than the hovered one at the press point and, if it is not yet selected, makes it the selected
  // tile on top. Once tiles are being dragged (mode 6) Tab does nothing either.
  if (::GetCapture() == m_hWnd) {
    if (code != 9 || mode_ == 6) return 0;
    Action* t = TileAtPoint(pressX_, pressY_, HoveredTile() != nullptr);
    if (t && t != HoveredTile() && !t->Has(Action::kSelected)) {
      ResetActionStates(true, t);
      t->AddFlags(Action::kSelected);
      BringToTop(t);
      SetHoverTile(t, 0);
    }
    return 0;
  }
  if (code >= 32) {
    // Characters the script font has no glyph for are dropped, as are all when there is no font.
    if (!ScriptFont() || !ScriptFont()->IsCharCovered(code)) return 0;
    TypeCharacter(code);
    return 0;
  }
  switch (code) {
    // Ctrl with a letter arrives as the letter's place in the alphabet: A is 1, C is 3, V is 22
    // and X is 24.
    case 1: SetSelectionByIndex(0, TextLength()); break;
    case 3: Copy(); break;
    case 22: Paste(); break;
    case 24: Cut(); break;
    case 8:
      BeginUndo(kBackspaceUndoString);
      if (Anchor() != Caret()) DeleteSelection();
      else if (Caret() > 0) DeleteRange(Caret() - 1, Caret(), true);
      EndUndo();
      break;
    case 9:
    case 10: TypeCharacter(code); break;
    // Return arrives as 13 but the script stores 10, the feed that Navigate looks for at the
    // text's end.
    case 13: TypeCharacter(10); break;
    default: break;
  }
  return 0;
}

LRESULT CQBTPDirWnd::OnCommand(UINT, WPARAM wParam, LPARAM, BOOL&) {
  switch (LOWORD(wParam)) {
    case 12722: SetSelectionByIndex(0, TextLength()); break;
    case 57643:
      if (editing_) TAVISHUTILS::UndoRedoMgr::Get()->Undo();
      break;
    case 57644:
      if (editing_) TAVISHUTILS::UndoRedoMgr::Get()->Redo();
      break;
    default: break;
  }
  return 0;
}

// --- Input method -----------------------------------------------------------

LRESULT CQBTPDirWnd::OnImeStart(UINT, WPARAM, LPARAM, BOOL&) {
  if (editing_ && !IsReadOnly()) OnImeStartComposition();
  return 0;
}

LRESULT CQBTPDirWnd::OnImeCompose(UINT, WPARAM, LPARAM l, BOOL& handled) {
  if (!editing_ || IsReadOnly()) return 0;
  // A composition message that is not consumed goes on to default handling.
  if (!OnImeComposition(static_cast<uint32_t>(l))) handled = FALSE;
  return 0;
}

LRESULT CQBTPDirWnd::OnImeEnd(UINT, WPARAM, LPARAM, BOOL&) {
  // Without the editing and read-only checks of the two handlers above, so a composition already
  // begun is still closed if either state changes midway.
  OnImeEndComposition();
  return 0;
}

// --- Focus ------------------------------------------------------------------

LRESULT CQBTPDirWnd::OnSetFocus(UINT, WPARAM, LPARAM, BOOL&) {
  OnFocusGained();
  // A modifier released while another window has the focus sends no key-up here, so both flags
  // start cleared.
  shift_ = ctrl_ = false;
  return 0;
}

LRESULT CQBTPDirWnd::OnKillFocus(UINT, WPARAM, LPARAM, BOOL&) {
  OnFocusLost();
  shift_ = ctrl_ = false;
  return 0;
}

// --- Mouse ------------------------------------------------------------------

void CQBTPDirWnd::AutoScroll(float y, bool notify) {
  const float h = ViewHeight();
  float step = 0;
  // The step is a third of the way past a 35-unit margin, at most 10 per call: y 20 gives -5, and
  // y -100 gives -45, cut to -10.
  if (y < 35) step = (y - 35) / 3;
  else if (y > h - 35) step = (y - (h - 35)) / 3;
  step = std::clamp(step, -10.0f, 10.0f);
  if (step != 0) SetScrollPosition(ScrollPosition() + step, notify);
}

// Zone 0 stands both for no tile and for a tile's body, so callers must test the tile as well.
Action* CQBTPDirWnd::HoverAt(float x, float y, int32_t* zone) {
  Action* tile = TileAtPoint(x, y, false);
  *zone = tile ? tile->HitTest(x - (GetTileColumnX() + tile->X()), y - tile->GetScreenY(y, ScrollPosition())) : 0;
  SetHoverTile(tile, *zone);
  return tile;
}

// The right button acts on tiles only: a tile that is not selected becomes
// the only selected one on its body, effect and content zones.
LRESULT CQBTPDirWnd::OnRButtonDown(UINT, WPARAM, LPARAM l, BOOL&) {
  if (!editing_ || IsReadOnly()) return 0;
  ::SetFocus(m_hWnd);
  if (!HasFocus()) OnFocusGained();
  if (IsFullScreen()) ::BringWindowToTop(m_hWnd);
  ::SetCapture(m_hWnd);
  float x = PointX(l), y = PointY(l);
  ToModelPoint(&x, &y);
  pressX_ = dragX_ = x;
  pressY_ = dragY_ = y;
  // The scroll position at the press lets a later drag tell pointer travel from scrolling.
  pressScroll_ = ScrollPosition();
  if (x <= static_cast<float>(GetTileColumnX()) - 22) return 0;
  int32_t zone = 0;
  Action* tile = HoverAt(x, y, &zone);
  if (!HoveredTile()) {
    ResetActionStates(true, nullptr);
  } else if ((zone == 0 || zone == 1 || zone == 3) && !tile->Has(Action::kSelected)) {
    // A tile that is already selected skips this, so a right click on one of several selected
    // tiles keeps the group.
    ResetActionStates(true, tile);
    tile->AddFlags(Action::kSelected);
    BringToTop(tile);
  }
  SendRefresh();
  return 0;
}

// Chooses the mode of the press, first by x and then by tile zone; PointerMove and OnLButtonUp act
// on it. 1 selects text, 7 scrolls by the strip, 4 may become a tile drag (6), 5 is a plain press,
// 8 and 9 trim the in and out points, 10 and 11 nudge the out point.
LRESULT CQBTPDirWnd::OnLButtonDown(UINT, WPARAM keys, LPARAM l, BOOL&) {
  if (!editing_ || IsReadOnly()) return 0;
  CompleteComposition();
  ::SetFocus(m_hWnd);
  if (!HasFocus()) OnFocusGained();
  ::SetCapture(m_hWnd);
  float x = PointX(l), y = PointY(l);
  ToModelPoint(&x, &y);
  // The mouse message's own key state is added, since a modifier pressed before the window had the
  // focus sent no key-down here.
  ctrl_ = (keys & MK_CONTROL) != 0 || ctrl_;
  shift_ = (keys & MK_SHIFT) != 0 || shift_;
  pressX_ = dragX_ = x;
  pressY_ = dragY_ = y;
  pressScroll_ = ScrollPosition();
  const float textRight = static_cast<float>(GetTextAreaRight());
  if (x < textRight) {
    if (mode_ == 0) {
      const int32_t c = CharFromPoint(x, y);
      SetSelectionByIndex(shift_ ? Anchor() : c, c);
      mode_ = 1;
    }
    return 0;
  }
  if (x < textRight + 16) {
    mode_ = 7;
    return 0;
  }
  int32_t zone = 0;
  Action* tile = HoverAt(x, y, &zone);
  if (!HoveredTile()) {
    if (!ctrl_) ResetActionStates(true, nullptr);
    SendRefresh();
    return 0;
  }
  SetCurrentTile(tile);
  CQBAction* action = tile->ShowAction();
  if (zone == 0 && !ctrl_) {
    int32_t ripple = 0, type = 0;
    uint32_t size = sizeof(ripple);
    // A missing value or one of another size counts as ripple off.
    if (IQBPropertySet* timeline = TimelineSet())
      if (timeline->GetProp(&type, 0, AtomFromName("Ripple"), &ripple, &size) != 0 || size != sizeof(ripple)) ripple = 0;
    // Selects the pressed tile and those anchored level with or below it, so they move together:
    // with anchors 100, 250 and 400, a press on 250 selects 250 and 400.
    if (shift_ || ripple) {
      ResetActionStates(true, nullptr);
      for (Action* t = FirstTile(); t; t = t->next)
        if (t == tile || t->Anchor() >= tile->Anchor()) t->AddFlags(Action::kSelected);
    } else if (!tile->Has(Action::kSelected)) {
      ResetActionStates(true, tile);
      tile->AddFlags(Action::kSelected);
      BringToTop(tile);
    }
    mode_ = 4;
  } else if (zone == 0) {
    // Ctrl on a tile's body toggles its selection. Mode 5 has no move handling, so this press
    // cannot turn into a drag.
    ReleaseZones(true, nullptr);
    tile->Has(Action::kSelected) ? tile->ClearFlags(Action::kSelected) : tile->AddFlags(Action::kSelected);
    mode_ = 5;
  } else if (zone >= 1 && zone <= 4) {
    // Indexed by zone; slot 0 is a filler, since zones 1 to 4 reach this branch.
    static constexpr uint32_t kPressed[] = {0, Action::kEffectPressed, Action::kSoundPressed, Action::kContentPressed,
                                            Action::kSyncPressed};
    // A zone that is already pressed is left alone, so its handler does not run again while the
    // flag is set.
    if (!tile->Has(kPressed[zone])) {
      ResetActionStates(false, nullptr);
      tile->AddFlags(Action::kSelected | kPressed[zone]);
      if (zone == 1) OnEffectZoneDown(action);
      if (zone == 2) OnSoundZoneDown(action);
      if (zone == 3) {
        SetContentActiveTile(tile);
        OnContentZoneDown(action);
      }
      if (zone == 4) OnSyncZoneDown(action);
    }
    mode_ = 5;
  } else if (zone == 5) {
    // PointerMove and OnLButtonUp reach the tile through TrimTile, wherever the pointer is by
    // then.
    SetTrimTile(tile);
    mode_ = 8;
    tile->BeginInTrim(y);
  } else if (zone == 8) {
    mode_ = 10;
    tile->NudgeOutPoint(-1);
  } else if (zone == 9) {
    mode_ = 11;
    tile->NudgeOutPoint(1);
  } else {
    SetTrimTile(tile);
    mode_ = 9;
    tile->BeginOutTrim(y);
  }
  SendRefresh();
  return 0;
}

// Carries out the current mode for a pointer position in model coordinates. Besides mouse moves,
// it serves the hover and leave messages and the button release. Cases that break end in a
// refresh; those that return skip it.
void CQBTPDirWnd::PointerMove(float x, float y, bool buttonDown, bool hover) {
  const float textRight = static_cast<float>(GetTextAreaRight());
  switch (mode_) {
    case 0: {
      // CursorForZone has no case for 2, so it gives the arrow unless a zone below applies.
      cursorZone_ = 2;
      if (x >= textRight && x < textRight + 16) {
        cursorZone_ = 6;
        return;
      }
      if (x < textRight) {
        SetHoverTile(nullptr, 0);
        if (x >= 20 && x < 391) cursorZone_ = 1;
        return;
      }
      Action* tile = TileAtPoint(x, y, false);
      const int32_t zone =
          tile ? tile->HitTest(x - (GetTileColumnX() + tile->X()), y - tile->GetScreenY(y, ScrollPosition())) : 0;
      Action* trimHover = nullptr;
      if (tile && zone >= 1 && zone <= 4) {
        cursorZone_ = 10;
      } else if (tile && zone == 5) {
        tile->AddFlags(Action::kInHover);
        tile->ClearFlags(Action::kOutHover);
        cursorZone_ = 6;
        trimHover = tile;
      } else if (tile && zone >= 6 && zone <= 9) {
        tile->AddFlags(Action::kOutHover);
        tile->ClearFlags(Action::kInHover);
        // Translates tile zones 6 to 9 into cursor zones: tile zone 6 becomes 5, the up-down
        // arrow, while 7, 8 and 9 keep their numbers.
        static constexpr int32_t kZones[] = {5, 7, 8, 9};
        cursorZone_ = kZones[zone - 6];
        trimHover = tile;
      }
      // Takes the trim marks off the tile the pointer has left; otherwise two tiles could show
      // them at once.
      if (TrimHoverTile() && TrimHoverTile() != trimHover) TrimHoverTile()->ClearFlags(Action::kTrimStates);
      SetTrimHoverTile(trimHover);
      SetHoverTile(tile, zone);
      return;
    }
    case 1: {
      if (!buttonDown) return;
      int32_t c = CharFromPoint(x, y);
      // Ctrl extends by whole words: back to a word's start before the anchor, past a word's end
      // otherwise.
      if (ctrl_) c = c < Anchor() ? FindWordStart(c) : FindWordEnd(c) + 1;
      SetSelectionByIndex(Anchor(), c);
      AutoScroll(y, true);
      break;
    }
    case 4: {
      // Up to 4 units of travel on both axes still count as a click, so a slight tremor does not
      // move tiles.
      if (std::fabs(x - pressX_) <= 4 && std::fabs(y - pressY_) <= 4) return;
      float top = 10000000.0f;
      for (Action* t = FirstTile(); t; t = t->next)
        if (t->Has(Action::kSelected)) top = std::min(top, t->Anchor());
      for (Action* t = FirstTile(); t; t = t->next) {
        if (!t->Has(Action::kSelected)) continue;
        // Measured from the topmost selected tile, so the group keeps its spacing: anchors 100 and
        // 160 give offsets 0 and 60.
        const float offset = t->Anchor() - top;
        t->Lift(pressX_, pressY_, offset + (59 - 70), offset + (GetScriptHeight() - 70), pressScroll_);
      }
      mode_ = 6;
      // Paired with the EndBatch in ReleaseDrag, which runs when the button is released in mode 6.
      if (Controller()) Controller()->BeginBatch();
      [[fallthrough]];
    }
    case 6: {
      const RECT client{0, 0, static_cast<LONG>(GetTextAreaRight() + 250), static_cast<LONG>(ViewHeight())};
      if (x < static_cast<float>(GetTileColumnX()) - 20 || x < client.left || x >= client.right || y < client.top ||
          y >= client.bottom) {
        // Outside the tile area the group returns to its place. With a press at y 300 and 60 units
        // scrolled since, dragY_ becomes 240. ReleaseDrag compares against the same expression for
        // equality, so the two must stay alike.
        dragX_ = pressX_;
        dragY_ = pressY_ - std::floor(ScrollPosition() - pressScroll_);
      } else {
        dragX_ = x;
        dragY_ = y;
      }
      SetDragPointerY(dragY_);
      float groupBottom = 0;
      for (Action* t = FirstTile(); t; t = t->next)
        if (t->Has(Action::kLifted)) groupBottom = std::max(groupBottom, t->GetScreenY(dragY_, ScrollPosition()) + ScrollPosition() + 70);
      SetDraggedBottom(groupBottom);
      // Scrolls on hover messages rather than on moves, so the speed does not depend on how much
      // the pointer moves.
      if (hover) AutoScroll(y, true);
      break;
    }
    // The script follows the pointer: pressed at y 300 with scroll 100, a move to y 250 scrolls to
    // 150.
    case 7: SetScrollPosition(pressScroll_ + pressY_ - y, true); return;
    case 8:
    case 9:
      if (TrimTile()) {
        // Scrolls first, so the trim below is tracked against the new scroll position.
        AutoScroll(y, false);
        if (mode_ == 8) TrimTile()->TrackInTrim(y);
        else TrimTile()->TrackOutTrim(y);
      }
      break;
    default: break;
  }
  SendRefresh();
}

LRESULT CQBTPDirWnd::OnMouseMove(UINT msg, WPARAM keys, LPARAM l, BOOL&) {
  if (!editing_ || IsReadOnly()) return 0;
  // Leave and hover (every 20 ms while the pointer rests) are asked for again.
  TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_HOVER | TME_LEAVE, m_hWnd, 20};
  ::TrackMouseEvent(&track);
  float x = PointX(l), y = PointY(l);
  ToModelPoint(&x, &y);
  PointerMove(x, y, (keys & MK_LBUTTON) != 0, msg == WM_MOUSEHOVER);
  return 0;
}

LRESULT CQBTPDirWnd::OnMouseLeave(UINT, WPARAM, LPARAM, BOOL&) {
  if (!editing_ || IsReadOnly()) return 0;
  // A point far outside clears the hovered tile in mode 0, and with the button given as up a text
  // selection ignores it.
  PointerMove(-1000, -1000, false, false);
  return 0;
}

void CQBTPDirWnd::ReleaseDrag(float, float) {
  const float still = pressY_ - std::floor(ScrollPosition() - pressScroll_);
  // Equal values mean the group is back where it was lifted, so no undo step is made.
  if (dragY_ == still) {
    for (Action* t = FirstTile(); t; t = t->next) t->ClearFlags(Action::kLifted);
  } else {
    if (Controller()) Controller()->BeginBulkEdit();
    BeginUndo(kMoveUndoString);
    float top = 0, bottom = 0;
    // The clamped position and the group's extent are inputs to MakeRoom, so this order matters.
    float y = ClampLifted(dragY_, &top, &bottom);
    y = MakeRoom(y, top, bottom);
    // All new anchors are worked out before the first move item is added, so no move can influence
    // a later tile's drop.
    std::vector<std::pair<Action*, float>> drops;
    for (Action* t = FirstTile(); t; t = t->next)
      if (t->Has(Action::kLifted)) drops.emplace_back(t, t->Drop(y, ScrollPosition()));
    for (auto& [t, anchor] : drops) AddMoveItem(t, anchor);
    EndUndo();
    if (Controller()) Controller()->EndBulkEdit();
  }
  if (Controller()) {
    // Runs for a cancelled drag too, since the batch was opened when the tiles were lifted.
    Controller()->EndBatch();
    Controller()->SetStartOffset(ScrollPosition());
  }
  RefreshScrollRange();
}

LRESULT CQBTPDirWnd::OnLButtonUp(UINT, WPARAM, LPARAM l, BOOL&) {
  if (!editing_ || IsReadOnly()) return 0;
  float x = PointX(l), y = PointY(l);
  ToModelPoint(&x, &y);
  // Brings the selection, drag or trim up to the release point first. This can still turn mode 4
  // into 6, so the mode is examined after it.
  PointerMove(x, y, true, false);
  switch (mode_) {
    case 8:
    case 9:
      if (TrimTile()) mode_ == 8 ? TrimTile()->EndInTrim(y) : TrimTile()->EndOutTrim(y);
      SetTrimTile(nullptr);
      break;
    case 4:
      // The press did not become a drag, so a selection kept or widened for moving a group shrinks
      // to the clicked tile.
      if (HoveredTile()) {
        ResetActionStates(true, CurrentTile());
        HoveredTile()->AddFlags(Action::kSelected);
      }
      break;
    case 6: ReleaseDrag(x, y); break;
    default: break;
  }
  // Back in mode 0, the next call finds the hovered tile and cursor zone anew for the release
  // point.
  mode_ = 0;
  PointerMove(x, y, false, false);
  ::ReleaseCapture();
  SendRefresh();
  return 0;
}

LRESULT CQBTPDirWnd::OnLButtonDoubleClick(UINT, WPARAM, LPARAM l, BOOL&) {
  if (!editing_ || IsReadOnly() || !Controller()) return 0;
  int32_t code = 0;
  CQBAction* action = nullptr;
  ClassifyPoint(PointX(l), PointY(l), &code, &action);
  if (!action) return 0;
  if (code == 3) Controller()->PerformActionNow(action);
  else if (code == 4) Controller()->PreviewActionSound(action);
  else if (code == 5) Controller()->PreviewAction(action);
  return 0;
}

LRESULT CQBTPDirWnd::OnMouseWheel(UINT, WPARAM wParam, LPARAM, BOOL&) {
  if (!editing_) return 0;
  // One wheel notch is 120, which scrolls by 30; turning the wheel forward scrolls towards the
  // start.
  SetScrollPosition(ScrollPosition() - static_cast<float>(GET_WHEEL_DELTA_WPARAM(wParam)) * 0.25f, true);
  return 0;
}

// --- Drops ------------------------------------------------------------------

HRESULT CQBTPDirWnd::AddDroppedFile(const std::u16string& path, float x, float y, bool single) {
  CQBPathCString file(path.c_str(), 0);
  const int32_t kind = file.GetFileType();
  IQBTavCtrl* c = Controller();
  if (!c) return E_FAIL;
  if (kind == 42 || kind == 43) {
    const HRESULT imported = ImportPresentation(path, x, y);
    if (imported != 0)
      if (AppEnvironment* env = AppEnvironment::Get()) env->MessageBoxIds(m_hWnd, 12794, 12793, MB_ICONSTOP | MB_TOPMOST);
    return imported;
  }
  // Stays 1 unless a lone file lands on a tile with an action; then the controller supplies the
  // value. Kinds 9 and 16 do not ask.
  int32_t flag = 1;
  if (single && kind != 9 && kind != 16)
    if (Action* t = TileAtPoint(x, y, false); t && t->ShowAction()) c->GetMainSourceIndex(t->ShowAction(), &flag);
  // Window y to script position: y 200 at scroll 500.5 gives 665.5, truncated to 665.
  const float scriptY = std::trunc(y + (ScrollPosition() - 35));
  // Kinds in neither list below keep this result and add nothing.
  HRESULT hr = E_FAIL;
  CQBAction* added = nullptr;
  if (kind == 26 || kind == 27 || kind == 28 || kind == 30 || kind == 31 || kind == 32 || kind == 33) {
    hr = c->AddActionFromFile(path.c_str(), &added, nullptr, kind, x, scriptY);
  } else if ((kind >= 1 && kind <= 10) || kind == 12 || kind == 16 || kind == 17 || kind == 19 || kind == 20 ||
             kind == 23 || (kind >= 36 && kind <= 39) || kind == 41) {
    hr = c->AddFileAtPosition(path.c_str(), &added, x, scriptY, flag, -1);
  }
  return hr;
}

LRESULT CQBTPDirWnd::OnDropFiles(UINT, WPARAM wParam, LPARAM, BOOL&) {
  auto drop = reinterpret_cast<HDROP>(wParam);
  POINT pt{};
  DragQueryPoint(drop, &pt);
  float x = static_cast<float>(pt.x), y = static_cast<float>(pt.y);
  const float column = static_cast<float>(GetTileColumnX());
  const bool inside = y >= 0 && y < ViewHeight() && column - Left() < x && x < Left() + column + 195;
  const UINT total = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  std::vector<std::u16string> files;
  // A drop outside the tile area takes no files, and outside editing just the first is considered.
  for (UINT i = 0; inside && i < total && (editing_ || i < 1); ++i) {
    const UINT n = DragQueryFileW(drop, i, nullptr, 0);
    // Names longer than a path may be are refused.
    if (n == 0 || n > kMaxDroppedPath) continue;
    // The count excludes the terminating null that DragQueryFileW also writes, hence one more.
    std::u16string name(n + 1, u'\0');
    DragQueryFileW(drop, i, name.data(), n + 1);
    name.resize(n);
    files.push_back(std::move(name));
  }
  // The names are copied by now, and the handle must be freed before any of the returns below.
  DragFinish(drop);
  if (files.empty()) return 0;
  float spacing = 3;
  if (IQBPropertySet* timeline = TimelineSet()) {
    float v = 0;
    int32_t type = 0;
    uint32_t size = sizeof(v);
    if (timeline->GetProp(&type, 0, AtomFromName("ActionSeparation"), &v, &size) == 0 && size == sizeof(v) &&
        std::isfinite(v) && v >= 0 && v < 3600)
      spacing = v;
  }
  // Ticks are 100 ns, so the default 3 seconds are 30,000,000 of them.
  const float spacingPx = TicksToPixels(static_cast<int64_t>(spacing * 1e7));
  IQBTavCtrl* c = Controller();
  if (c) c->BeginBulkEdit();
  const bool single = files.size() == 1;
  for (const std::u16string& f : files) {
    if (f.size() >= 4 && CQBPathCString(f.c_str(), 0).GetFileType() == 11) {
      // This return bypasses the EndBulkEdit after the loop, so the bulk edit is closed here.
      // Files after the show are not handled.
      if (c) c->EndBulkEdit();
      if (openShow_) openShow_(f);
      return 0;
    }
    const HRESULT hr = AddDroppedFile(f, x, y, single);
    CQBPathCString file(f.c_str(), 0);
    if (hr == 0 && IsVideoKind(file.GetFileType())) {
      const double seconds = GetMediaStreamLength(f.c_str(), true);
      // The next file lands one second before this video ends: 10 seconds of media move y by 9
      // seconds' worth of pixels. At one second or less y stays put.
      y += seconds > 1 ? TicksToPixels(static_cast<int64_t>((seconds - 1) * 1e7)) : 0;
    } else {
      y += spacingPx;
    }
  }
  if (c) c->EndBulkEdit();
  return 0;
}

}  // namespace Quelbrook
