// CGEditor's command ring and executor: posts copy their data, drain at
// once on the caller's thread, and share one aftermath (relayout, render,
// preview scheduling).
#include <algorithm>
#include <chrono>
#include <memory>
#include <cstring>
#include <thread>

#include "titleengine/editor/CGEditor.h"
#include "titleengine/graphics/EngineConfig.h"
#include "titleengine/graphics/TrackedAllocator.h"

namespace {

// Turns numbered commands into edits of the page. A post copies its payload into a ring entry and
// drains the ring at once on the same thread; the drain executes the entries and merges their
// requests, so one relayout and at most one render serve the batch. Payloads are raw bytes, which
// handlers measure against the fields they are about to read. A handler may post further commands,
// and these run to their end, aftermath included, before the handler goes on. The preview timer
// enters by the same route, holding the engine lock if there is one.
template <typename T>
bool Read(const void* data, int32_t size, T* out) {
  if (!data || size < static_cast<int32_t>(sizeof(T))) return false;
  std::memcpy(out, data, sizeof(T));
  return true;
}

// A NUL-terminated name inside its field of the block.
bool NameIn(const void* data, int32_t size, int32_t from, int32_t field) {
  // The whole field must lie inside the block before it is searched, so later string reads stop
  // within the payload.
  if (!data || size < from + field) return false;
  return std::memchr(static_cast<const char*>(data) + from, 0, static_cast<size_t>(field)) != nullptr;
}

}  // namespace

// The command has run by the time this returns, so data need only live for the call. While
// commands are disabled the post is dropped, not kept for later.
void CGEditor::PostCommand(int32_t code, const void* data, int32_t value, int32_t size, int32_t flags) {
  if (!commandsEnabled) return;
  EnqueueCommand(code, data, value, size, flags);
  DrainCommands();
}

// Returns the number of the newest entry. With a full ring or a failed allocation nothing is
// queued, and the result is the number of the entry before.
int32_t CGEditor::EnqueueCommand(int32_t code, const void* data, int32_t value, int32_t size, int32_t flags) {
  // The difference of the two counters is the number of entries waiting: write_ 12 and read_ 9
  // mean three. They are reduced modulo kRingSize only when a slot is touched.
  if (write_ - read_ < static_cast<uint32_t>(kRingSize)) {
    CommandEntry e{code, value, size > 0 ? size : 0, flags, nullptr};
    if (e.size > 0) {
      // The entry owns this block until DrainCommands frees it.
      e.data = static_cast<uint8_t*>(Mem_Alloc(e.size));
      if (!e.data) return static_cast<int32_t>(write_ - 1);
      // A size without data gives a zeroed block, so handlers read zeros instead of stray memory.
      if (data) std::memcpy(e.data, data, static_cast<size_t>(e.size));
      else std::memset(e.data, 0, static_cast<size_t>(e.size));
    }
    ring_[write_ % kRingSize] = e;
    ++write_;
  }
  return static_cast<int32_t>(write_ - 1);
}

void CGEditor::DrainCommands() {
  const uint32_t n = write_ - read_;
  int32_t relayout = 0, render = 0, scroll = 1;
  for (uint32_t i = 0; i < n; ++i) {
    // Copied by value, because a post from inside the handler may reuse the slot.
    const CommandEntry e = ring_[read_ % kRingSize];
    // Advanced before the command runs. A handler that posts drains the ring again, and would
    // otherwise meet its own command a second time.
    ++read_;
    int32_t r = 0, f = 0, s = 1;
    if (traceStart) traceStart(traceContext, e.code);
    ExecuteCommand(e.code, e.data, e.size, e.flags, &r, &f, &s);
    if (traceDone) traceDone(traceContext, e.code, r, f, s);
    // Relayout and render requests add up over the batch, while scroll keeps only the last
    // command's answer.
    relayout |= r;
    render |= f;
    scroll = s;
    if (e.size) Mem_Free(e.data);
  }
  // A render request alone also forces the relayout, so the page is never drawn from stale
  // positions.
  if (relayout || render) Relayout();
  // The overlay refresh and auto-scroll belong to the edit view, which this
  // editor has none of until the designer host gives it one.
  (void)scroll;
  if (render) {
    // Bit 2 of render asks for the whole view, which is why handlers set 3 for large changes and 1
    // for local ones.
    RenderAndShow((render & 2) != 0);
    if (Ini_GetInt("AUTO_PREVIEW_ENABLE", 0)) SchedulePreview(Ini_GetInt("AUTO_PREVIEW_DELAY", 5000));
  }
}

// The order matters: invalidation precedes the render, and the dirty region is dropped only once
// the render is done.
void CGEditor::RenderAndShow(bool whole) {
  if (whole) InvalidateView();
  RenderPage(false);
  ClearDirtyRegion();
}

// Without a preview timer the request is ignored.
void CGEditor::SchedulePreview(int32_t delayMs) {
  if (!previewTimer_) return;
  previewPending = 1;
  uint32_t high = 0, low = 0;
  CGTimerWindow::GetSystemTime(&high, &low);
  previewDue_ = low + static_cast<uint32_t>(delayMs);  // kept, never consulted
  // A timer already active is not restarted, so steady typing cannot keep pushing the preview
  // back. The delay is raised to at least 1 ms.
  if (!previewTimer_->active) previewTimer_->Start(static_cast<uint32_t>(std::max(delayMs, 1)));
}

// The flag folds any number of requests into one command 36, and ticks with nothing pending do no
// work.
void CGEditor::OnPreviewTimer() {
  if (!previewPending) return;
  previewPending = 0;
  PostCommand(36, nullptr, 0, 0, 0);
}

void CGEditor::PreviewTick(void* editor) {
  auto* e = static_cast<CGEditor*>(editor);
  // The UI thread never waits on another thread's render.
  if (e->engineLock_ && !e->engineLock_->try_lock()) return;
  // When the lock is taken elsewhere, the tick leaves before this point with previewPending still
  // set, so a later tick can serve the request. The mutex is recursive, so a thread that already
  // holds it gets through.
  e->OnPreviewTimer();
  if (e->engineLock_) e->engineLock_->unlock();
}

// May be called again to change the lock, since existing timers are kept. The lock is borrowed,
// may be null, and must outlive the timers' use of it. The idle timer starts at once, the preview
// timer only when SchedulePreview asks.
void CGEditor::CreateTimers(std::recursive_mutex* engineLock) {
  engineLock_ = engineLock;
  if (!idleTimer_) {
    idleTimer_ = new CGTimerWindow();
    idleTimer_->Create(&CGEditor::IdleTick, this);
    idleTimer_->Start(100);
  }
  if (!previewTimer_) {
    previewTimer_ = new CGTimerWindow();
    previewTimer_->Create(&CGEditor::PreviewTick, this);
  }
}

void CGEditor::CreatePreviewBitmap(int32_t w, int32_t h) {
  if (previewBitmap_) previewBitmap_->Delete();
  // The size is stored as requested, while the bitmap itself is at least 1 by 1.
  previewSize_[0] = w, previewSize_[1] = h;
  previewBitmap_ = CGBitmap::Create(std::max(w, 1), std::max(h, 1), 32, "preview bitmap");
}

void CGEditor::UpdatePreviewBitmap() {
  if (!previewBitmap_) return;
  CGBitmap* preview = RenderPagePreview(120, 90);
  if (!preview) return;
  // Centres the 120 by 90 picture: in a 320 by 240 bitmap it starts at 100, 75.
  CGBitmap::Blit(preview, 0, 0, preview->width, preview->height, previewBitmap_, (previewSize_[0] - 120) / 2,
                 (previewSize_[1] - 90) / 2);
  preview->Delete();
}

// At most ten positions are stored. Further pushes are only counted, so that the matching pops can
// be cancelled: after twelve pushes the first two pops restore nothing and the third restores the
// tenth position.
void CGEditor::PushCursor() {
  if (cursorStack_.size() >= 10 || !currentLayer_) {
    ++cursorOverflow_;
    return;
  }
  const int32_t k = currentLayer_->curList;
  cursorStack_.push_back({currentLayerIndex_, k, currentLayer_->parIndex[k], currentLayer_->offset[k]});
}

void CGEditor::PopCursor() {
  if (cursorOverflow_ > 0) {
    --cursorOverflow_;
    return;
  }
  if (cursorStack_.empty()) return;
  const StackedCursor c = cursorStack_.back();
  cursorStack_.pop_back();
  SetCurrentLayer(c.layer, c.list, c.paragraph, c.offset);
}

// Layer 0 is skipped, so a selection there does not count. Both lists of the other layers are
// checked.
bool CGEditor::AnySelected() {
  int32_t index = 0;
  for (auto* l = layers_.First(); l; l = l->next, ++index)
    if (index > 0 && l->item->CountSelected(0) + l->item->CountSelected(1) > 0) return true;
  return false;
}

// Runs one command and reports what it needs afterwards. A payload that is missing or too short
// usually ends the command with no request set, so a rejected command causes no redraw. In render,
// bit 1 asks for a draw and bit 2 for the whole view.
void CGEditor::ExecuteCommand(int32_t code, const void* data, int32_t size, int32_t flags, int32_t* relayout,
                              int32_t* render, int32_t* scrollCheck) {
  *relayout = 0;
  *render = 0;
  *scrollCheck = 1;
  auto rd = [&] {
    *relayout = 1;
    *render |= 1;
  };
  int32_t i = 0;
  double d = 0;
  CGLayer* layer = currentLayer_;
  switch (code) {
    case 0:
      // Tab and codes from 32 to 0xFFFF are accepted. Other control codes are refused; a paragraph
      // break has its own command, 4.
      if (!Read(data, size, &i) || (i != 9 && (i < 32 || i > 0xFFFF))) return;
      // Typing replaces the selection. The deletion gets its own undo bracket, separate from that
      // of the insertion.
      if (AnySelected()) {
        BeginUndo(7, true);
        DeleteKey();
        EndUndo();
      }
      BeginUndo(0, true);
      InsertCharAtCursor(RemapTypedChar(static_cast<uint16_t>(i)));
      EndUndo();
      rd();
      return;
    // Sample edits open no undo bracket here and request no redraw of the page.
    case 1:
      if (!Read(data, size, &i) || (i != 9 && (i < 32 || i > 0xFFFF))) return;
      TypeSampleChar(static_cast<uint16_t>(i));
      return;
    case 2:
      if (!Read(data, size, &i)) return;
      AddSampleObject(i);
      return;
    case 3:
    case 5: {
      if (!layer) return;
      const int32_t k = layer->curList;
      const int32_t len = layer->GetParagraphLength(k, layer->parIndex[k]);
      // The undo kind has to be settled before the edit, because it depends on the cursor: 9 and 8
      // for a plain backspace or delete, 7 when a selection goes, 11 for a backspace at offset 0,
      // and 12 for a delete at the paragraph's end, such as offset 5 in a length of 5.
      int32_t kind = code == 3 ? 9 : 8;
      if (AnySelected()) kind = 7;
      else if (code == 3 && layer->offset[k] == 0) kind = 11;
      else if (code == 5 && layer->offset[k] >= len) kind = 12;
      BeginUndo(kind, true);
      if (code == 3) BackspaceKey();
      else DeleteKey();
      EndUndo();
      rd();
      return;
    }
    case 4:
      BeginUndo(10, true);
      InsertParagraphBreak();
      EndUndo();
      rd();
      return;
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13: {
      if (!layer) return;
      // The payload is optional here: without one i stays 0 and the move is made with the flag
      // off.
      Read(data, size, &i);
      BeginUndo(16, false);
      if (code == 6 || code == 7) CursorVertical(code == 6 ? -1 : 1, i == 1);
      else if (code == 8 || code == 9) CursorHorizontal(code == 8 ? -1 : 1, i == 1);
      else if (code == 10) layer->CursorToStart();
      else if (code == 11) layer->CursorToEnd();
      else if (code == 12) layer->CursorToLineStart();
      else layer->CursorToLineEnd();
      EndUndo();
      *relayout = 1;
      return;
    }
    case 15: {
      // The block has a fixed layout of 320 bytes: kind at 0, name at 4 to 263, five doubles from
      // 264, then integers at 304, 312 and 316. The name must be terminated even for kinds that do
      // not use it.
      if (!layer || !NameIn(data, size, 4, 260) || size < 320) return;
      const auto* b = static_cast<const uint8_t*>(data);
      int32_t kind = 0;
      double w = 0, h = 0, x = 0, y = 0, round = 0;
      int32_t trim = 0, exclude = 0, invert = 0;
      std::memcpy(&kind, b, 4);
      std::memcpy(&w, b + 264, 8);
      std::memcpy(&h, b + 272, 8);
      std::memcpy(&x, b + 280, 8);
      std::memcpy(&y, b + 288, 8);
      std::memcpy(&round, b + 296, 8);
      std::memcpy(&trim, b + 304, 4);
      std::memcpy(&exclude, b + 312, 4);
      std::memcpy(&invert, b + 316, 4);
      const bool undo = flags == 1;
      // Maps the object kind to its undo kind, so a picture, kind 3, is recorded as 6.
      const int32_t kinds[6] = {0, 1, 2, 6, 3, 4};
      // The range test guards the table index, and the same test before EndUndo keeps the pair
      // matched.
      if (undo && kind >= 1 && kind <= 5) BeginUndo(kinds[kind], true);
      CGChar* added = nullptr;
      const int32_t priority = layer->PriorityForNewObject(w, h);
      if (kind == 1 || kind == 2) added = AddBoxObject(w, h, x, y, round, priority, true);
      else if (kind == 3)
        added = AddPictureObject(reinterpret_cast<const char*>(b + 4), w, h, x, y, priority, exclude, trim, invert,
                                 true);
      // The new object becomes the only selection. When nothing was added, the existing selection
      // stays.
      if (added) {
        int32_t index = 0;
        for (auto* l = layers_.First(); l; l = l->next, ++index)
          if (index > 0) l->item->DeselectAll();
        added->selected = 1;
      }
      if (undo && kind >= 1 && kind <= 5) EndUndo();
      rd();
      return;
    }
    case 18:
      if (size < static_cast<int32_t>(sizeof(CGAttrChange))) return;
      {
        auto change = std::make_unique<CGAttrChange>();
        // Copied into a real object, because the payload is only bytes and need not be aligned for
        // its fields.
        std::memcpy(static_cast<void*>(change.get()), data, sizeof(CGAttrChange));
        BeginUndo(15, true);
        ApplyAttrChange(*change);
        EndUndo();
      }
      return;
    case 19:
      if (!Read(data, size, &d)) return;
      BeginUndo(15, true);
      SetCharSpacing(d);
      EndUndo();
      return;
    case 20:
      if (!Read(data, size, &d)) return;
      BeginUndo(15, true);
      // The nested command 74 lays out and renders before EndUndo is reached, so this command sets
      // no request itself.
      if (SetCharOffsets(d)) PostCommand(74, nullptr, 0, 0, 0);
      EndUndo();
      return;
    case 21:
    case 22: {
      // The whole payload is the name's field, so a terminator must be somewhere in it. A style
      // file that fails to load leaves the selection's attributes alone.
      if (code == 22 && (!NameIn(data, size, 0, size) || !LoadStyleFile(static_cast<const char*>(data)))) return;
      auto change = std::make_unique<CGAttrChange>();
      change->attrs = kindStyles_[0]->attrs;
      change->masks.Set(53);
      // Going through command 18 gives the change its undo bracket, so none is opened here.
      PostCommand(18, change.get(), 0, static_cast<int32_t>(sizeof(CGAttrChange)), 1);
      return;
    }
    case 23:
      RefreshAttributesFromCursor();
      return;
    case 27:
      ImeStart();
      return;
    case 28:
      // ImeUpdate receives only the pointer, so the full record size has to be checked here.
      if (!data || size < kImeRecordBytes) return;
      // The old composition is gone from the page even when no new one follows.
      if (ImeUpdate(static_cast<const uint8_t*>(data))) rd();
      return;
    case 29:
      ImeEnd();
      return;
    case 30:
      if (Read(data, size, &i)) SelectKind(i);
      return;
    case 31:
      if (!Read(data, size, &i) || !layer) return;
      // The lines holding the selection, else the cursor's line.
      if (layer->CountSelected(0) > 0) {
        // The line flags are brought up to date first, since JustifySelectedLines acts on lines,
        // not on characters.
        layer->UpdateLineSelectionFlags();
        layer->JustifySelectedLines(i);
      } else if (CGLine* line = layer->GetCursorLine(0, nullptr, nullptr, nullptr)) {
        line->SetJustify(i);
      }
      rd();
      return;
    case 32:
      if (!Read(data, size, &i)) return;
      JustifyLayer(i);
      rd();
      return;
    case 33:
      if (!Read(data, size, &i)) return;
      SetVerticalJustify(i);
      rd();
      return;
    case 34: {
      // x, then the 8 bytes the paragraph's y is read from.
      double at[2] = {};
      if (!layer || !data || size < 16) return;
      std::memcpy(at, data, 16);
      layer->verticalJustify = 5;
      layer->StartParagraphAt(at[0], at[1]);
      rd();
      return;
    }
    case 35:
      // The name fills the first 520 bytes and the integer follows it; shorter blocks are refused.
      if (!NameIn(data, size, 0, 520) || size < 544) return;
      std::memcpy(&i, static_cast<const uint8_t*>(data) + 520, 4);
      ExportPage(static_cast<const char*>(data), i, 1);
      return;
    case 36:
      // Sets no request, so refreshing the preview cannot schedule another preview.
      UpdatePreviewBitmap();
      return;
    case 37:
      ClearPage();
      // The page is emptied first and the undo history reset after it, so no record from the old
      // page is left.
      ResetUndo();
      *relayout = 1;
      *render = 3;
      return;
    case 38:
    case 39:
      if (!layer) return;
      BeginUndo(7, true);
      if (code == 38) layer->ClearText();
      else layer->ClearGraphics();
      EndUndo();
      *relayout = 1;
      *render = 3;
      return;
    case 41:
    case 42:
    case 43:
    case 44:
      if (code == 41) LowerSelectionPriority();
      else if (code == 42) RaiseSelectionPriority();
      else if (code == 43) ShiftSelectionDown();
      else ShiftSelectionUp();
      *relayout = 1;
      *render = 3;
      return;
    case 45: {
      // The new layer takes the current index; the layers from there move up.
      const int32_t at = currentLayerIndex_ > 0 ? currentLayerIndex_ : 1;
      // Comes before the editor's margins, justification and wrap are read for the new layer.
      SyncValues();
      auto* fresh = new CGLayer(this, margins);
      fresh->verticalJustify = verticalJustification;
      fresh->wordWrap = pageWordWrap;
      layers_.InsertAt(fresh, 0, at);
      SetCurrentLayer(at, 0, 0, 0);
      return;
    }
    case 47:
      // Layer 0 and at least one other must remain, so removal needs more than two layers.
      if (layers_.Count() > 2 && currentLayerIndex_ > 0) {
        const int32_t at = currentLayerIndex_;
        // Cleared before the removal so that the member never points at a layer no longer in the
        // list.
        currentLayer_ = nullptr;
        layers_.RemoveAt(at);
        // The layer below becomes current: removing 3 selects 2. Removing 1 selects 1 again, which
        // is now the layer that followed it.
        SetCurrentLayer(at - 1 > 1 ? at - 1 : 1, 0, 0, 0);
        // Records of the removed layer can no longer act.
      }
      *relayout = 1;
      *render = 3;
      return;
    case 53:
      Undo();
      *relayout = 1;
      *render = 3;
      return;
    case 54:
      Redo();
      *relayout = 1;
      *render = 3;
      return;
    case 57:
    case 58: {
      double move[2] = {};
      if (code == 57 && (!data || size < 16)) return;
      if (code == 57) std::memcpy(move, data, 16);
      // Command 58 brings no payload and does only this before the redraw.
      if (layer) layer->verticalJustify = 5;
      if (code == 57) MoveSelectedObjects(move[0], move[1]);
      rd();
      return;
    }
    case 59:
    case 60:
    case 61:
    case 62:
    case 63:
    case 64:
    case 65:
    case 66: {
      if (!layer || !data || size < 2 * static_cast<int32_t>(sizeof(CGQuad))) return;
      CGQuad quads[2];
      std::memcpy(static_cast<void*>(quads), data, sizeof quads);
      layer->verticalJustify = 5;
      BeginUndo(15, true);
      layer->ResizeSelected(quads[0], quads[1]);
      // Laid out inside the undo bracket, and directly, because most of these commands request no
      // relayout.
      layer->Layout();
      EndUndo();
      // Of the eight codes only 63 requests a relayout and render.
      if (code == 63) rd();
      return;
    }
    case 67: {
      if (!layer || !data || size < static_cast<int32_t>(sizeof(CGQuad))) return;
      CGQuad q;
      std::memcpy(static_cast<void*>(&q), data, sizeof q);
      // Taking the smaller and larger of two corners keeps the margins ordered even for a flipped
      // quad: y values 300 and 100 give 100 and 300.
      layer->margins[0] = std::min(q.y()[0], q.y()[2]);
      layer->margins[1] = std::max(q.y()[0], q.y()[2]);
      layer->margins[2] = std::min(q.x()[0], q.x()[1]);
      layer->margins[3] = std::max(q.x()[0], q.x()[1]);
      // Runs at once, so the page is redrawn with the new margins before this command ends.
      PostCommand(75, nullptr, 0, 0, 0);
      return;
    }
    case 68:
      PushCursor();
      return;
    case 69:
      PopCursor();
      return;
    case 70:
      if (Layer(0)) Layer(0)->Reset();
      return;
    case 71:
    case 72:
      // Both codes go to layer 0: 71 selects list 0 and 72 list 1.
      SetCurrentLayer(0, code - 71, 0, 0);
      return;
    case 73:
      return;
    case 24: {
      // Field text prepare: new text takes the style of the field's text.
      if (!layer) return;
      CGChar *before = nullptr, *at = nullptr;
      layer->GetCharsAtCursor(&before, &at);
      // The character after the cursor wins; the one before it serves at the end of the text.
      CGChar* c = at ? at : before;
      if (c && c->style) {
        auto* style = static_cast<TitleStyle*>(c->style);
        // Remembered on the layer so that later typing into an emptied field can fall back on it,
        // in the branch below.
        layer->defaultTextFieldStyle = style;
        const int32_t kind = style->attrs.ObjectType;
        // A type outside the editor's kinds is treated as kind 0, which keeps the index valid.
        SetKindAttrs(kind >= 0 && kind < kEditorKinds ? kind : 0, &style->attrs, c);
      } else if (currentKind == 0 && layer->defaultTextFieldStyle) {
        SetKindAttrs(0, &layer->defaultTextFieldStyle->attrs, nullptr);
      }
      return;
    }
    case 74:
    case 75:
      InvalidateView();
      rd();
      return;
    case 76:
      if (Read(data, size, &d)) SetZoom(d);
      return;
    case 77:
      if (!NameIn(data, size, 0, size)) return;
      SetBackgroundPicture(static_cast<const char*>(data));
      return;
    case 78:
    case 79:
      *scrollCheck = 0;
      if (!Read(data, size, &d)) return;
      // The same fraction is passed for both axes, and the two flags pick the one that counts: the
      // first for 78, the second for 79.
      ScrollToFraction(&views_[0], d, code == 78, d, code == 79, true);
      // The whole view at its new place.
      InvalidateView();
      rd();
      return;
    case 80:
      // Blocks the calling thread, and with it the rest of the batch, for at most ten seconds.
      if (Read(data, size, &i) && i > 0 && i <= 10000) std::this_thread::sleep_for(std::chrono::milliseconds(i));
      return;
    case 81:
    case 85:
    case 86:
      BeginUndo(7, true);
      PasteUnicodeText();
      EndUndo();
      *relayout = 1;
      *render = 3;
      return;
    case 82:
    case 83:
      CopySelectedText();
      return;
    case 84:
      // The copy must come first, as command 5 deletes the selection before PostCommand returns.
      // That command also opens the undo bracket.
      CopySelectedText();
      PostCommand(5, nullptr, 0, 0, 0);
      *relayout = 1;
      *render = 3;
      return;
    case 87:
      if (!layer) return;
      // Selecting everything is recorded as kind 16, like the cursor moves, and likewise asks for
      // a relayout only.
      BeginUndo(16, false);
      layer->SelectAll();
      EndUndo();
      *relayout = 1;
      return;
    case 88:
      MoveLayerBack();
      return;
    case 89:
      MoveLayerForward();
      return;
    case 90:
    case 91:
      layerBinRedrawOnPreview = code == 90 ? 1 : 0;
      return;
    default:
      // 92 and 93 set and clear the edit view's overlay flag: there is no
      // edit view until a designer host gives one.
      return;
  }
}
