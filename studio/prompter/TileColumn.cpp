// The tile column: one tile per show action beside the script, their
// drawing order, hover, selection, dragging and the thumbnail slots.
#include <algorithm>
#include <cmath>

#include "studio/control/Controller.h"
#include "studio/prompter/ActionTile.h"
#include "studio/prompter/D3DTeleprompter.h"
#include "studio/show/Action.h"

namespace Quelbrook {
namespace {

constexpr UINT kMoveUndoString = 15024;

// Moves a tile to an anchor; Undo moves it back. Both tell the show model.
class CMoveActionUndoItem : public UndoRedoable::UndoRedoItem {
 public:
  // The item holds its own reference, so the tile outlives its removal from the column as long as
  // the item exists.
  CMoveActionUndoItem(Action* tile, float anchor) : target_(anchor), tile_(tile) { tile_->AddRef(); }
  HRESULT Do() override {
    // The start is read when the move is done, not when the item is made, so Undo returns to the
    // place the tile really left.
    saved_ = tile_->Anchor();
    if (target_ != saved_) Move(target_);
    return 0;
  }
  void Undo() override {
    // Undo records where the tile is now as the next target. If a move from 100 to 150 was
    // followed by a change to 160, Undo goes to 100 and the next Do goes back to 160.
    target_ = tile_->Anchor();
    if (saved_ != target_) Move(saved_);
  }

 protected:
  ~CMoveActionUndoItem() override { tile_->Release(); }

 private:
  void Move(float anchor) {
    tile_->SetAnchor(anchor);
    // The tile moves even when no teleprompter is current; then nobody is told.
    if (CD3DTeleprompter* p = CD3DTeleprompter::Current()) {
      p->OnMoveAction(tile_->ShowAction(), anchor);
      p->RefreshScrollRange();
      p->SendRefresh();
    }
  }
  float target_;
  float saved_ = 0;
  Action* tile_;
};

// A tile counts as out of view only beyond a margin of 70 on both sides: at scroll 500 and height
// 600, below 430 or above 1170.
bool IsOutOfView(const Action* t, float scroll, float viewHeight) {
  return t->Anchor() < scroll - 70 || t->Anchor() > scroll + viewHeight + 70;
}

}  // namespace

void CD3DTeleprompter::AddMoveItem(Action* tile, float anchor) {
  TAVISHUTILS::UndoRedoMgr::Get()->Add(new CMoveActionUndoItem(tile, anchor));
}

Action* CD3DTeleprompter::FindTile(CQBAction* action) const {
  if (!action) return nullptr;
  for (Action* t = head_; t; t = t->next)
    if (t->ShowAction() == action) return t;
  return nullptr;
}

// Takes the tile out of the list and mends head_ and tail_. The column's reference is untouched:
// the caller links the tile in again or releases it.
void CD3DTeleprompter::Unlink(Action* tile) {
  if (tile->prev) tile->prev->next = tile->next;
  else head_ = tile->next;
  if (tile->next) tile->next->prev = tile->prev;
  else tail_ = tile->prev;
  tile->next = tile->prev = nullptr;
}

HRESULT CD3DTeleprompter::AddAction(CQBAction* action, bool makeRoom) {
  if (!action) return E_INVALIDARG;
  auto* tile = new Action(action);
  // This is the column's own reference, given up at the end of RemoveTile.
  tile->AddRef();
  tile->SetPosition(0, action->GetActOffset());
  // New tiles enter at the head, which is drawn first and so lies under the others.
  tile->next = head_;
  if (head_) head_->prev = tile;
  else tail_ = tile;
  head_ = tile;
  if (makeRoom) {
    const float top = tile->Anchor() - scroll_;
    // ClampLifted looks only at lifted tiles and MakeRoom only moves the others, so the new tile
    // has to be lifted while its place is found. Drop ends that and gives the final anchor.
    tile->Lift(0, top, top_ - 70, 10000000.0f, scroll_);
    float groupTop = 0, groupBottom = 0;
    float y = ClampLifted(top, &groupTop, &groupBottom);
    // Other tiles give way only when the window is visible; otherwise the tile just takes its
    // clamped place.
    if (IsWindowShown()) y = MakeRoom(y, groupTop, groupBottom);
    const float anchor = tile->Drop(y, scroll_);
    AddMoveItem(tile, anchor);
  }
  // This reads the anchor back from the action, so the move above lasts only if the action's own
  // offset has taken it up.
  UpdateAction(action);
  RefreshScrollRange();
  return 0;
}

HRESULT CD3DTeleprompter::UpdateAction(CQBAction* action) {
  Action* tile = FindTile(action);
  if (!tile) return E_FAIL;
  tile->Bind(action);
  tile->SetContentThumbnail(action->GetThumbnail());
  tile->SetEffectThumbnail(nullptr);
  tile->SetAnchor(action->GetActOffset());
  // Emptying the slots makes the next ThumbSlot call upload the new pictures; a slot kept here
  // would go on showing the old ones. Each slot gives back the reference it held.
  for (auto& slots : thumbSlots_)
    for (ThumbSlotEntry& s : slots)
      if (s.tile == tile) {
        s.tile = nullptr;
        tile->Release();
      }
  RefreshScrollRange();
  if (removalDepth_ <= 0) SendRefresh();
  return 0;
}

HRESULT CD3DTeleprompter::ShiftActionsFrom(CQBAction* action, float delta) {
  Action* from = FindTile(action);
  if (!from) return E_INVALIDARG;
  // Taken before the loop, because the tile's own anchor may change during it. With anchors 100,
  // 200 and 300, a start at 200 and a delta of 50, the result is 100, 250 and 350, all in one undo
  // group.
  const float anchor = from->Anchor();
  BeginUndo(kMoveUndoString);
  for (Action* t = head_; t; t = t->next)
    if (t->Anchor() >= anchor) AddMoveItem(t, t->Anchor() + delta);
  EndUndo();
  RefreshScrollRange();
  SendRefresh();
  return 0;
}

// Clears each place that points to the tile before the column's reference goes. The marker, hover
// and trim pointers hold no reference, so a new pointer of that kind must be reset here too.
void CD3DTeleprompter::RemoveTile(Action* tile, bool tellController) {
  for (auto& slots : thumbSlots_)
    for (ThumbSlotEntry& s : slots)
      if (s.tile == tile) {
        s.tile = nullptr;
        tile->Release();
      }
  Unlink(tile);
  // The tile is already out of the list when the hook runs, so FindTile no longer finds it, but it
  // is still alive.
  if (tellController) OnDeleteAction(tile->ShowAction());
  if (hovered_ == tile) hovered_ = nullptr;
  if (current_ == tile) current_ = nullptr;
  if (startMarker_ == tile) {
    startMarker_ = nullptr;
    if (controller_) controller_->SetStartMark(nullptr, 1);
  }
  if (endMarker_ == tile) {
    endMarker_ = nullptr;
    if (controller_) controller_->SetEndMark(nullptr, 0);
  }
  if (trimming_ == tile) trimming_ = nullptr;
  if (trimHover_ == tile) trimHover_ = nullptr;
  if (contentActive_ == tile) contentActive_ = nullptr;
  RefreshScrollRange();
  // Must stay after the last use of the tile, as this may destroy it.
  tile->Release();
  if (removalDepth_ <= 0) SendRefresh();
}

HRESULT CD3DTeleprompter::RemoveAllActions(bool tellController) {
  // While the depth is above 0 RemoveTile posts no redraw for each tile. This method asks for none
  // afterwards either. The loop ends because RemoveTile takes the head out each time.
  ++removalDepth_;
  while (head_) RemoveTile(head_, tellController);
  --removalDepth_;
  hovered_ = current_ = startMarker_ = endMarker_ = trimming_ = trimHover_ = contentActive_ = nullptr;
  takes_.clear();
  return 0;
}

HRESULT CD3DTeleprompter::RemoveAction(CQBAction* action) {
  Action* tile = FindTile(action);
  if (!tile) return E_INVALIDARG;
  // The delete hook is not called here; it would ask the controller to delete the action as well.
  RemoveTile(tile, false);
  return 0;
}

HRESULT CD3DTeleprompter::SelectAction(CQBAction* action, bool exclusive) {
  Action* tile = FindTile(action);
  // A null action is allowed and, with exclusive, clears the selection. An action without a tile
  // is an error and changes nothing.
  if (action && !tile) return E_INVALIDARG;
  current_ = tile;
  SelectTile(tile, exclusive);
  SendRefresh();
  return 0;
}

namespace {
// The tile becomes current with one zone pressed; no zone hook is called.
HRESULT ActivateZone(CD3DTeleprompter& p, CQBAction* action, uint32_t zone) {
  Action* tile = p.FindTile(action);
  if (!tile) return E_INVALIDARG;
  p.SetCurrentTile(tile);
  // The reset comes before AddFlags because it would clear the new flags too. Zones that were
  // pressed until now get their release hooks.
  p.ResetActionStates(true, nullptr);
  tile->AddFlags(zone | Action::kSelected);
  p.SendRefresh();
  return 0;
}
}  // namespace

HRESULT CD3DTeleprompter::ActivateActionEffect(CQBAction* action) {
  return ActivateZone(*this, action, Action::kEffectPressed);
}

HRESULT CD3DTeleprompter::ActivateActionContent(CQBAction* action) {
  return ActivateZone(*this, action, Action::kContentPressed);
}

// The excepted tile keeps both its selection and its pressed zones; pass null to clear them all.
void CD3DTeleprompter::ResetActionStates(bool notify, Action* except) {
  ReleaseZones(notify, except);
  for (Action* t = head_; t; t = t->next)
    if (t != except) t->ClearFlags(Action::kSelected);
  SendRefresh();
}

// Pressed flags are cleared with or without notify, which only decides whether the release hooks
// run. Each hook runs before the flags it depends on are cleared.
void CD3DTeleprompter::ReleaseZones(bool notify, Action* except) {
  for (Action* t = head_; t; t = t->next) {
    if (t == except) continue;
    if (notify) {
      CQBAction* a = t->ShowAction();
      if (t->Has(Action::kEffectPressed)) OnEffectZoneUp(a);
      if (t->Has(Action::kSoundPressed)) OnSoundZoneUp(a);
      if (t->Has(Action::kSyncPressed)) OnSyncZoneUp(a);
      // With an excepted tile the active content stays, and no content hook is called for the
      // others, though their flags are cleared.
      if (!except) {
        contentActive_ = nullptr;
        if (t->Has(Action::kContentPressed)) OnContentZoneUp(a);
      }
    }
    t->ClearFlags(Action::kPressedZones);
  }
}

// Without exclusive the tile's selection is toggled and the others stay. With exclusive a null
// tile clears all, and an unselected tile becomes the only one selected. Pressed zones are
// released in each case.
void CD3DTeleprompter::SelectTile(Action* tile, bool exclusive) {
  ReleaseZones(true, nullptr);
  if (!exclusive) {
    if (tile) tile->Has(Action::kSelected) ? tile->ClearFlags(Action::kSelected) : tile->AddFlags(Action::kSelected);
    return;
  }
  if (!tile) {
    for (Action* t = head_; t; t = t->next) t->ClearFlags(Action::kSelected);
    return;
  }
  // A tile that is already selected keeps the whole group: with A and B selected, choosing B
  // leaves both, while choosing C leaves only C.
  if (tile->Has(Action::kSelected)) return;
  ResetActionStates(true, nullptr);
  tile->AddFlags(Action::kSelected);
  SendRefresh();
}

int32_t CD3DTeleprompter::CountSelected() const {
  int32_t n = 0;
  for (Action* t = head_; t; t = t->next) n += t->Has(Action::kSelected) ? 1 : 0;
  return n;
}

// Pass null for the first selected tile, then each result in turn. Unlink clears next, so a caller
// that removes tiles must fetch the following one first.
Action* CD3DTeleprompter::NextSelected(Action* after) const {
  for (Action* t = after ? after->next : head_; t; t = t->next)
    if (t->Has(Action::kSelected)) return t;
  return nullptr;
}

// The tail is drawn last and hit-tested first. Only the links change, so the reference count stays
// as it is.
void CD3DTeleprompter::BringToTop(Action* tile) {
  if (!tile || tile == tail_) return;
  Unlink(tile);
  tile->prev = tail_;
  if (tail_) tail_->next = tile;
  else head_ = tile;
  tail_ = tile;
  SendRefresh();
}

void CD3DTeleprompter::SendToBottom(Action* tile) {
  if (!tile || tile == head_) return;
  Unlink(tile);
  tile->next = head_;
  if (head_) head_->prev = tile;
  else tail_ = tile;
  head_ = tile;
  SendRefresh();
}

void CD3DTeleprompter::ToggleCollapse(Action* tile) {
  if (!tile) return;
  const bool collapsed = !tile->Has(Action::kCollapsed);
  collapsed ? tile->AddFlags(Action::kCollapsed) : tile->ClearFlags(Action::kCollapsed);
  IQBPropertySet* set = nullptr;
  // The state is also stored in the content's property set; a tile without an action or content
  // just changes its flag. The set handed out is released after use.
  if (tile->ShowAction() && tile->ShowAction()->GetContent(&set) == 0 && set) {
    const int32_t v = collapsed ? 1 : 0;
    set->SetProp(QBATOM_INT32, 0, AtomFromName("CollapseTray"), &v, sizeof(v));
    set->Release();
  }
  SendRefresh();
}

Action* CD3DTeleprompter::TileAtPoint(float x, float y, bool tilesOnly) {
  const float column = static_cast<float>(GetTileColumnX());
  // Walks from the tail, so where tiles overlap the one drawn on top is found first.
  for (Action* t = tail_; t; t = t->prev) {
    float left = column + t->X(), top = t->GetScreenY(dragPointerY_, scroll_);
    float w = 195, h = 70;
    // A collapsed tile has a wider and flatter box: for a tile at 300, 100 it reaches from 290 to
    // 505 across and from 123 to 139 down.
    if (t->Has(Action::kCollapsed)) left -= 10, top += 23, w = 215, h = 16;
    if (!(x >= left && x < left + w && y >= top && y < top + h)) continue;
    // Transparent corners of the tray picture let the point through to a tile below. A collapsed
    // tile skips this test, as its box does not match the picture.
    if (t->Has(Action::kCollapsed) || !IsSkinTransparentAt(kSkinTrayOff, x - left, y - top)) return t;
  }
  if (tilesOnly) return nullptr;
  // The duration bar of the active tile reaches beyond the tile's box, so it gets a test of its
  // own. Only zones from 5 up count here.
  Action* t = contentActive_;
  if (!t || !t->Has(Action::kHasLength)) return nullptr;
  const float lx = x - (column + t->X()), ly = y - (t->Anchor() - scroll_);
  const int32_t zone = t->HitTest(lx, ly);
  return zone >= 5 ? t : nullptr;
}

void CD3DTeleprompter::SetHoverTile(Action* tile, int32_t zone) {
  if (tile != hovered_) {
    SendRefresh();
    if (hovered_) hovered_->ClearFlags(Action::kHoverBits);
  }
  // Zones from 5 up do not alter the hover bits. A negative zone sets just the tile bit, and zone
  // 2 gives 0x801.
  if (tile && zone < 5) {
    static constexpr uint32_t kZoneBits[] = {0, 0x200, 0x800, 0x400, 0x1000};
    const uint32_t bits = 0x1u | (zone >= 0 ? kZoneBits[zone] : 0u);
    // The comparison avoids a redraw for each mouse move within the same zone.
    if ((tile->Flags() & Action::kHoverBits) != bits) {
      tile->ClearFlags(Action::kHoverBits);
      tile->AddFlags(bits);
      SendRefresh();
    }
  }
  hovered_ = tile;
}

HRESULT CD3DTeleprompter::ClassifyPoint(float x, float y, int32_t* code, CQBAction** action) {
  if (!code) return E_INVALIDARG;
  ToModelPoint(&x, &y);
  *code = 8;
  if (action) *action = nullptr;
  const float right = static_cast<float>(GetTextAreaRight());
  // The comma expression stores the code and returns 0, the success result. Text comes first, then
  // the 16 pixels right of it, then the tiles.
  if (left_ < x && x < right) return *code = 0, 0;
  if (right <= x && x < right + 16) return *code = 7, 0;
  Action* t = TileAtPoint(x, y, true);
  if (!t) return *code = 1, 0;
  if (action) *action = t->ShowAction();
  const int32_t zone = t->HitTest(x - (GetTileColumnX() + t->X()), y - t->GetScreenY(dragPointerY_, scroll_));
  // Turns a HitTest zone into a menu code: zone 1 gives 3, zones 6 and 7 both give 9. Zones
  // outside the table give 8.
  static constexpr int32_t kCodes[] = {2, 3, 4, 5, 6, 8, 9, 9, 8, 8};
  *code = zone >= 0 && zone <= 9 ? kCodes[zone] : 8;
  return 0;
}

// Sets the anchors directly, with no undo item and no word to the show model, unlike
// ShiftActionsFrom.
void CD3DTeleprompter::ShiftTilesFrom(float y, float delta) {
  for (Action* t = head_; t; t = t->next)
    if (t->Anchor() >= y) t->SetAnchor(t->Anchor() + delta);
}

// Anchors are compared in whole pixels, so 100.2 and 100.9 are equal and the tile nearer the head
// wins. GetBottomTile settles ties in the same way.
Action* CD3DTeleprompter::GetTopTile() const {
  Action* best = nullptr;
  for (Action* t = head_; t; t = t->next)
    if (!best || std::floor(t->Anchor()) < std::floor(best->Anchor())) best = t;
  return best;
}

Action* CD3DTeleprompter::GetBottomTile() const {
  Action* best = nullptr;
  for (Action* t = head_; t; t = t->next)
    if (!best || std::floor(t->Anchor()) > std::floor(best->Anchor())) best = t;
  return best;
}

float CD3DTeleprompter::GetTilesBottom() {
  float bottom = 0;
  for (Action* t = head_; t; t = t->next) {
    // During a drag the first lifted tile found ends the search: the dragged bottom stands for the
    // whole column.
    if (t->Has(Action::kLifted)) return draggedBottom_ + 35;
    // The whole 64-bit duration: its low 32 bits wrap for media over 214 s.
    t->UpdateDuration();
    bottom = std::max(bottom, t->Anchor() + TicksToPixels(t->Duration()));
  }
  // A tile at 400 with 300 pixels of media gives 735; an empty column gives 35.
  return bottom + 35;
}

// Finds the first row at or below y where each lifted tile keeps to its least anchor and the group
// to the top margin. On success top and bottom get the group's extent in view coordinates, the
// bottom being 10 below the lowest anchor.
float CD3DTeleprompter::ClampLifted(float y, float* top, float* bottom) {
  // Each pass moves y down by at least a pixel; the bound keeps a NaN or a
  // huge anchor from looping.
  for (int32_t pass = 0; pass < 100000; ++pass) {
    float t = 10000000.0f, b = 0;
    bool again = false;
    for (Action* a = head_; a && !again; a = a->next) {
      if (!a->Has(Action::kLifted)) continue;
      const float anchor = a->GetScreenY(y, scroll_) + scroll_;
      if (anchor < a->MinAnchor()) {
        // A whole-pixel step: an anchor of 12.5 with a minimum of 20 moves y by 8. All lifted
        // tiles are then checked again from the start, since they move together.
        y += std::ceil(a->MinAnchor() - anchor);
        again = true;
        break;
      }
      t = std::min(t, anchor - scroll_);
      b = std::max(b, anchor - scroll_ + 10);
    }
    if (again) continue;
    if (t < tileTopMargin_) {
      y += std::ceil(tileTopMargin_ - t);
      continue;
    }
    if (top) *top = t;
    if (bottom) *bottom = b;
    return y;
  }
  // When the passes run out, top and bottom are not written, so callers should give them starting
  // values.
  return y;
}

// First moves the lifted group down until its top is clear of the anchors just above it, then
// shifts the resting tiles that lie in its way. Returns the new y. Positions here are relative to
// the view, not to the script.
float CD3DTeleprompter::MakeRoom(float y, float top, float bottom) {
  float e = bottom + 10;
  for (int32_t pass = 0; pass < 100000; ++pass) {
    bool moved = false;
    float nearest = 0;
    bool found = false;
    for (Action* a = head_; a; a = a->next) {
      if (a->Has(Action::kLifted)) continue;
      const float w = a->Anchor() - scroll_;
      // A top less than 10 below a resting anchor is pushed on: with w 100, top 104 and bottom
      // 114, d is 6, so top becomes 110 and e goes from 124 to 130.
      if (top >= w && top < w + 10) {
        const float d = w + 10 - top;
        y += std::ceil(d);
        e += d;
        top += d;
        moved = true;
        break;
      }
      if (top < w && w < e && (!found || w < nearest)) nearest = w, found = true;
    }
    // The new place may collide with another tile, so the search starts again and forgets what it
    // found.
    if (moved) continue;
    if (!found) return y;
    for (Action* a = head_; a; a = a->next)
      if (!a->Has(Action::kLifted) && a->Anchor() - scroll_ >= nearest) AddMoveItem(a, a->Anchor() + (e - nearest));
    return y;
  }
  return y;
}

// Gives the tile's cell in one atlas: its present slot, else a free one, else the least used slot
// whose tile is out of view. A slot holds a reference to its tile until it is reused or cleared.
int32_t CD3DTeleprompter::ThumbSlot(int32_t atlas, Action* tile) {
  std::vector<ThumbSlotEntry>& slots = thumbSlots_[atlas];
  if (!tile || slots.empty()) return -1;
  for (size_t i = 0; i < slots.size(); ++i)
    if (slots[i].tile == tile) {
      ++slots[i].uses;
      return static_cast<int32_t>(i);
    }
  int32_t taken = -1;
  for (size_t i = 0; i < slots.size() && taken < 0; ++i)
    if (!slots[i].tile) taken = static_cast<int32_t>(i);
  if (taken < 0) {
    for (size_t i = 0; i < slots.size(); ++i) {
      // The tile is not null here, because this search runs only when no slot is free.
      if (!IsOutOfView(slots[i].tile, scroll_, viewHeight_)) continue;
      if (taken < 0 || slots[i].uses < slots[static_cast<size_t>(taken)].uses) taken = static_cast<int32_t>(i);
    }
    // With all the tiles in view the first slot is reused, so the tile that had it must be
    // uploaded again when it is next drawn.
    if (taken < 0) taken = 0;
    slots[static_cast<size_t>(taken)].tile->Release();
  }
  ThumbSlotEntry& s = slots[static_cast<size_t>(taken)];
  s.tile = tile;
  tile->AddRef();
  s.uses = 0;
  const std::vector<uint8_t>& pixels = atlas == 0 ? tile->ContentThumbnail() : tile->EffectThumbnail();
  // Only a picture of the exact byte size is uploaded. The cell's corner is in pixels: column 2,
  // row 1 starts at 128, 50.
  if (atlas_[atlas] && pixels.size() == Action::kThumbBytes)
    atlas_[atlas]->UploadRgbRows(pixels.data(), Action::kThumbWidth, Action::kThumbHeight,
                                 static_cast<uint32_t>(s.column * 64), static_cast<uint32_t>(s.row * 50));
  return taken;
}

int32_t CD3DTeleprompter::GetContentThumbSlot(Action* tile) { return ThumbSlot(0, tile); }
int32_t CD3DTeleprompter::GetEffectThumbSlot(Action* tile) { return ThumbSlot(1, tile); }

void CD3DTeleprompter::ReleaseThumbSlots() {
  for (auto& slots : thumbSlots_) {
    for (ThumbSlotEntry& s : slots)
      if (s.tile) s.tile->Release();
    // The lists end up empty, so ThumbSlot answers -1 until CreateAtlases sizes them again.
    slots.clear();
  }
}

void CD3DTeleprompter::SetMarkerTile(bool start, Action* tile) {
  // A reference to the member itself, so one body serves both markers. The marker holds no
  // reference to the tile, and the controller is not told here.
  Action*& marker = start ? startMarker_ : endMarker_;
  const uint32_t flag = start ? Action::kStartMarker : Action::kEndMarker;
  if (marker) marker->ClearFlags(flag);
  marker = tile;
  if (tile) tile->AddFlags(flag);
  SendRefresh();
}

// Refuses the top tile when it is at 20 or higher up, and the bottom tile anywhere. Any other tile
// has to lie strictly above the end marker, if there is one.
bool CD3DTeleprompter::CanMarkStart(Action* tile) const {
  if (!tile) return false;
  if (tile == GetTopTile() && tile->Anchor() <= 20) return false;
  if (tile == GetBottomTile()) return false;
  return !endMarker_ || endMarker_->Anchor() > tile->Anchor();
}

// The top tile cannot be the end. With a start marker at 200, a tile at 200 is refused and one at
// 201 is accepted.
bool CD3DTeleprompter::CanMarkEnd(Action* tile) const {
  if (!tile || tile == GetTopTile()) return false;
  return !startMarker_ || startMarker_->Anchor() < tile->Anchor();
}

}  // namespace Quelbrook
