// Text changes of the script as undo items: deleting a range, inserting a
// string or one typed character over the selection. The items refer to
// character indices and apply their change with recording off, so Undo
// followed by Redo gives the same text.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/WideChar.h"
#include "studio/prompter/D3DTeleprompter.h"
#include "studio/prompter/ScriptSearch.h"

namespace Quelbrook {
namespace {

constexpr UINT kTypingUndoString = 15019;
constexpr UINT kInsertUndoString = 15022;
constexpr UINT kDeleteUndoString = 15023;

// The undo items keep no pointer to the teleprompter but look it up at each Do and Undo; without
// one Do fails and Undo does nothing.
CD3DTeleprompter* Prompter() { return CD3DTeleprompter::Current(); }

// Runs `f` with the teleprompter's recording off.
template <typename F>
void Quietly(CD3DTeleprompter& p, F f) {
  // Puts back the former state instead of turning recording on, because AddUndoItem may already
  // have turned it off around this call. With recording on, the edits in `f` would add undo items
  // of their own.
  const bool was = p.IsRecording();
  p.SetRecording(false);
  f();
  p.SetRecording(was);
}

// Deletes a range and keeps its text for Undo. The ends may come in either order, as an anchor and
// a caret do.
class CDeleteUndoItem : public UndoRedoable::UndoRedoItem {
 public:
  CDeleteUndoItem(int32_t a, int32_t b) : from_(std::min(a, b)), to_(std::max(a, b)) {}
  HRESULT Do() override {
    CD3DTeleprompter* p = Prompter();
    if (!p) return E_FAIL;
    // from_ is clamped first because it is the lower bound for to_. Both stay clamped, so Undo
    // inserts exactly where the text was taken out.
    from_ = std::clamp(from_, 0, p->TextLength());
    to_ = std::clamp(to_, from_, p->TextLength());
    const std::u16string_view text = p->Text();
    saved_.assign(text.begin() + from_, text.begin() + to_);
    Quietly(*p, [&] { p->DeleteRange(from_, to_, false); });
    p->RefreshAfterUndo();
    return 0;
  }
  void Undo() override {
    CD3DTeleprompter* p = Prompter();
    if (!p) return;
    // InsertText replaces the selection, so it is first collapsed to the place of the deletion.
    p->SetSelectionByIndex(from_, from_);
    Quietly(*p, [&] { p->InsertText(saved_.data(), static_cast<int32_t>(saved_.size()), false); });
    p->RefreshAfterUndo();
  }

 protected:
  int32_t from_, to_;
  std::u16string saved_;
};

// A paste over the replaced selection: Undo removes what the insert gave.
class CPasteUndoItem : public CDeleteUndoItem {
 public:
  using CDeleteUndoItem::CDeleteUndoItem;
  // Deletes the selection through the base class, then inserts at the caret this leaves. The
  // inserted length is measured by how far the caret moved, which also holds for converted UTF-8
  // or a shortened insert.
  HRESULT Do() override {
    CD3DTeleprompter* p = Prompter();
    if (!p || CDeleteUndoItem::Do() != 0) return E_FAIL;
    at_ = p->Caret();
    Quietly(*p, [&] { Insert(*p); });
    inserted_ = p->Caret() - at_;
    return 0;
  }
  void Undo() override {
    CD3DTeleprompter* p = Prompter();
    if (!p) return;
    // Reverse order of Do: the inserted text has to go before the old text returns to the same
    // place.
    Quietly(*p, [&] { p->DeleteRange(at_, at_ + inserted_, false); });
    CDeleteUndoItem::Undo();
  }

 protected:
  // Called with recording off; it must leave the caret behind the inserted text, since Do measures
  // by it.
  virtual void Insert(CD3DTeleprompter& p) = 0;
  int32_t at_ = 0, inserted_ = 0;
};

class CPasteUNICODEStringUndoItem : public CPasteUndoItem {
 public:
  CPasteUNICODEStringUndoItem(int32_t anchor, int32_t caret, const char16_t* text, int32_t length)
      : CPasteUndoItem(anchor, caret), text_(text, static_cast<size_t>(length)) {}

 protected:
  void Insert(CD3DTeleprompter& p) override { p.InsertText(text_.data(), static_cast<int32_t>(text_.size()), true); }
  std::u16string text_;
};

// UTF-8 bytes: inserted and removed by their converted length.
class CPasteANSIStringUndoItem : public CPasteUndoItem {
 public:
  CPasteANSIStringUndoItem(int32_t anchor, int32_t caret, const char* bytes, int32_t count)
      : CPasteUndoItem(anchor, caret), bytes_(bytes, static_cast<size_t>(count)) {}

 private:
  void Insert(CD3DTeleprompter& p) override {
    p.InsertAnsiText(bytes_.data(), static_cast<int32_t>(bytes_.size()), false);
    p.RefreshAfterUndo();
  }
  std::string bytes_;
};

class CPasteUNICODECharUndoItem : public CPasteUNICODEStringUndoItem {
 public:
  // The base class copies the character into its string, so the address of the parameter is
  // enough.
  CPasteUNICODECharUndoItem(int32_t anchor, int32_t caret, char16_t code)
      : CPasteUNICODEStringUndoItem(anchor, caret, &code, 1) {}
};

}  // namespace

// EndUndo makes the same test, so recording must not change between the two calls, or Begin and
// End no longer pair up.
void CD3DTeleprompter::BeginUndo(UINT label) {
  if (recording_) TAVISHUTILS::UndoRedoMgr::Get()->Begin(label);
}

void CD3DTeleprompter::EndUndo() {
  if (recording_) TAVISHUTILS::UndoRedoMgr::Get()->End();
}

// Takes over the item: it goes to the manager, or is released at once while recording is off.
HRESULT CD3DTeleprompter::AddUndoItem(UndoRedoable::UndoRedoItem* item) {
  if (!item) return E_POINTER;
  if (!recording_) {
    item->Release();
    return 0;
  }
  // Off while the manager has the item, so the edits the item makes go straight to the text.
  recording_ = false;
  TAVISHUTILS::UndoRedoMgr::Get()->Add(item);
  recording_ = true;
  return 0;
}

// Replaces the selection in the block without any undo record. With "abcd", the caret at 2 and
// three new characters, the tail "cd" moves from 2 to 5 and the caret ends at 5.
void CD3DTeleprompter::InsertDirect(const char16_t* text, int32_t length, bool redraw) {
  DeleteDirect(std::min(anchor_, caret_), std::max(anchor_, caret_), false);
  // Keeps the whole text within 0x3FFFFFFF characters; what does not fit is cut off the end of the
  // insert.
  length = std::clamp(length, 0, 0x3FFFFFFF - end_);
  const bool current = wrapCurrent_;
  const int32_t at = caret_, tail = end_ - at;
  SetTextEnd(end_ + length);
  // Fetched after SetTextEnd, so it stays right should that call move the block.
  char16_t* b = block_.data();
  std::memmove(b + at + length, b + at, static_cast<size_t>(tail) * sizeof(char16_t));
  // A zero in the source ends the copy; zeros fill the rest of the gap.
  int32_t i = 0;
  for (; i < length && text[i]; ++i) b[at + i] = text[i];
  for (; i < length; ++i) b[at + i] = 0;
  anchor_ = caret_ = at + length;
  RewrapEdit(at, 0, length, current);
  if (redraw) SendRefresh();
  // Replacing a selection reports twice, once from DeleteDirect and once here.
  if (length > 0 && !loading_) OnScriptEdited();
}

void CD3DTeleprompter::DeleteDirect(int32_t from, int32_t to, bool redraw) {
  from = std::clamp(from, 0, end_);
  to = std::clamp(to, from, end_);
  const bool removed = to > from;
  const bool current = wrapCurrent_;
  if (removed) {
    char16_t* b = block_.data();
    // The + 1 takes the character at end_ along. Deleting 2 to 4 from "abcdef" moves 3 characters
    // and leaves "abef".
    std::memmove(b + from, b + to, static_cast<size_t>(end_ - to + 1) * sizeof(char16_t));
    SetTextEnd(end_ - (to - from));
  }
  anchor_ = caret_ = from;
  if (removed) RewrapEdit(from, to - from, 0, current);
  if (redraw) SendRefresh();
  if (removed && !loading_) OnScriptEdited();
}

// Returns where the text went in, or the text's end when there is nothing to insert. While
// recording it changes no text itself but relies on the manager running the item's Do, which comes
// back here with recording off; `redraw` counts only then.
int32_t CD3DTeleprompter::InsertText(const char16_t* text, int32_t length, bool redraw) {
  if (!text || length <= 0) return end_;
  const int32_t start = std::min(anchor_, caret_);
  if (recording_) {
    TAVISHUTILS::UndoRedoMgr::Get()->Begin(kInsertUndoString);
    AddUndoItem(new CPasteUNICODEStringUndoItem(anchor_, caret_, text, length));
    TAVISHUTILS::UndoRedoMgr::Get()->End();
  } else {
    InsertDirect(text, length, redraw);
  }
  return start;
}

int32_t CD3DTeleprompter::InsertAnsiText(const char* bytes, int32_t count, bool redraw) {
  if (!bytes || count <= 0) return end_;
  const int32_t start = std::min(anchor_, caret_);
  if (recording_) {
    TAVISHUTILS::UndoRedoMgr::Get()->Begin(kInsertUndoString);
    AddUndoItem(new CPasteANSIStringUndoItem(anchor_, caret_, bytes, count));
    TAVISHUTILS::UndoRedoMgr::Get()->End();
  } else {
    // `count` is in bytes, so the length is taken again after the conversion: two UTF-8 bytes may
    // be one character.
    const std::u16string wide = Utf8ToUtf16(std::string_view(bytes, static_cast<size_t>(count)));
    InsertDirect(wide.data(), static_cast<int32_t>(std::min<size_t>(wide.size(), 0x3FFFFFFF)), redraw);
  }
  return start;
}

// Pass from <= to: the undo item sorts its ends, but DeleteDirect takes a reversed range as empty.
int32_t CD3DTeleprompter::DeleteRange(int32_t from, int32_t to, bool redraw) {
  if (recording_) {
    TAVISHUTILS::UndoRedoMgr::Get()->Begin(kDeleteUndoString);
    AddUndoItem(new CDeleteUndoItem(from, to));
    TAVISHUTILS::UndoRedoMgr::Get()->End();
  } else {
    DeleteDirect(from, to, redraw);
  }
  return from;
}

void CD3DTeleprompter::DeleteSelection() {
  if (readOnly_ || anchor_ == caret_) return;
  DeleteRange(std::min(anchor_, caret_), std::max(anchor_, caret_), true);
}

void CD3DTeleprompter::RefreshAfterUndo() {
  // The edits keep the line index as a full wrap would give it.
  if (!wrapCurrent_) RewrapFrom(0);
  // Needs the line index, so it comes after the rewrap.
  ScrollCharIntoView(caret_);
  SendRefresh();
  UpdateImeWindow();
}

void CD3DTeleprompter::TypeCharacter(char16_t code) {
  if (recording_) {
    TAVISHUTILS::UndoRedoMgr::Get()->Begin(kTypingUndoString);
    AddUndoItem(new CPasteUNICODECharUndoItem(anchor_, caret_, code));
    TAVISHUTILS::UndoRedoMgr::Get()->End();
  } else {
    InsertDirect(&code, 1, true);
  }
}

// The qualified name is needed because the member hides the free function of the same name.
int32_t CD3DTeleprompter::FindWordStart(int32_t p) const { return Quelbrook::FindWordStart(Text(), p); }

int32_t CD3DTeleprompter::FindWordEnd(int32_t p) const { return Quelbrook::FindWordEnd(Text(), p); }

}  // namespace Quelbrook
