/*
 * Groups edits into steps that can be undone and redone. Between the outermost Begin and its End,
 * Add performs items and collects them in the open transaction; End moves that to the undo list,
 * and Undo and Redo pass steps between the two lists, taking the next one from the back. Owners of
 * a step's items get ParticipantBegin before their items run and ParticipantEnd afterwards.
 */
#include "studio/core/Undo.h"

#include <algorithm>
#include <memory>

#include "platform/resources/Resources.h"

UndoRedoTransaction::~UndoRedoTransaction() {
  for (UndoRedoable::UndoRedoItem* item : items) item->Release();
}

UndoRedoable::UndoRedoable() = default;

UndoRedoable::~UndoRedoable() {
  ClearRedo();
  ClearUndo();
}

void UndoRedoable::Begin(const WCHAR* name) {
  if (!m_recording) return;
  // Only the outermost Begin sets the name and the saved modified flag: Begin A, Begin B, End, End
  // gives one step named A.
  if (!m_open) m_open = new UndoRedoTransaction(name, m_modified);
  ++m_depth;
}

void UndoRedoable::Begin(UINT id) {
  if (!m_recording) return;
  Quelbrook::String name;
  name.LoadString(GetResourcePackModule(), id);
  Begin(name.GetString());
}

void UndoRedoable::AddParticipant(std::vector<UndoRedoable*>& list, UndoRedoable* owner) {
  if (!owner || std::find(list.begin(), list.end(), owner) != list.end()) return;
  owner->ParticipantBegin();
  list.push_back(owner);
}

void UndoRedoable::EndParticipants(std::vector<UndoRedoable*>& list) {
  while (!list.empty()) {
    UndoRedoable* owner = list.back();
    // Popped before the call, so the list no longer holds an owner whose ParticipantEnd is
    // running.
    list.pop_back();
    owner->ParticipantEnd();
  }
}

// Takes over the caller's reference: a recorded item is released with its transaction, any other
// one here. Without an open step the item still runs but cannot be undone.
void UndoRedoable::Add(UndoRedoItem* item) {
  if (!item) return;
  if (!item->GetOwner()) item->SetOwner(this);
  if (!m_recording || !m_open) {
    item->Do();
    item->Release();
    return;
  }
  // While this is off, a Begin or End made from inside Do returns at once and a nested Add just
  // runs its item.
  m_recording = false;
  UndoRedoable* owner = item->GetOwner();
  AddParticipant(m_participants, owner);
  if (SUCCEEDED(item->Do())) {
    m_open->items.push_back(item);
  } else {
    auto it = std::find(m_participants.begin(), m_participants.end(), owner);
    if (it != m_participants.end()) {
      m_participants.erase(it);
      owner->ParticipantEnd();
    }
    item->Release();
  }
  m_recording = true;
}

void UndoRedoable::End() {
  if (!m_recording) return;
  if (m_depth > 0) --m_depth;
  if (m_depth != 0) return;
  UndoRedoTransaction* open = m_open;
  m_open = nullptr;
  if (!open) return;
  // A step that recorded nothing leaves the redo list and the modified flag alone.
  if (open->items.empty()) {
    delete open;
    return;
  }
  m_undo.push_back(open);
  Trim();
  ClearRedo();
  // A participant's ParticipantEnd may Begin/End edits of its own: the depth
  // of 1 keeps those joined to nothing that is recorded as a new step here.
  m_depth = 1;
  EndParticipants(m_participants);
  m_depth = 0;
  m_modified = true;
}

void UndoRedoable::Undo() {
  if (m_undo.empty()) return;
  m_recording = false;
  UndoRedoTransaction* step = m_undo.back();
  m_undo.pop_back();
  std::vector<UndoRedoable*> participants;
  // Last item first, since later items may build on what earlier ones changed.
  for (size_t i = step->items.size(); i-- > 0;) {
    UndoRedoItem* item = step->items[i];
    AddParticipant(participants, item->GetOwner());
    item->Undo();
  }
  EndParticipants(participants);
  m_modified = step->GetSavedModified();
  m_redo.push_back(step);
  m_recording = true;
}

void UndoRedoable::Redo() {
  if (m_redo.empty()) return;
  m_recording = false;
  UndoRedoTransaction* step = m_redo.back();
  m_redo.pop_back();
  std::vector<UndoRedoable*> participants;
  // Ends up as the index of the failed item: a failure at 2 undoes items 1 and 0, not 2 itself.
  size_t done = 0;
  bool failed = false;
  for (; done < step->items.size(); ++done) {
    UndoRedoItem* item = step->items[done];
    AddParticipant(participants, item->GetOwner());
    if (FAILED(item->Do())) {
      failed = true;
      break;
    }
  }
  if (failed) {
    // Roll back what ran so the step can be redone or dropped as a whole.
    while (done-- > 0) step->items[done]->Undo();
    EndParticipants(participants);
    m_redo.push_back(step);
    m_recording = true;
    return;
  }
  EndParticipants(participants);
  m_modified = m_redo.empty() ? true : m_redo.front()->GetSavedModified();
  m_undo.push_back(step);
  m_recording = true;
}

Quelbrook::String UndoRedoable::GetUndoName() const {
  return m_undo.empty() ? Quelbrook::String() : m_undo.back()->GetName();
}

Quelbrook::String UndoRedoable::GetRedoName() const {
  return m_redo.empty() ? Quelbrook::String() : m_redo.back()->GetName();
}

void UndoRedoable::SetMaximum(int32_t count) {
  m_maximum = count;
  Trim();
}

void UndoRedoable::Trim() {
  // Compared unsigned: -1 never trims.
  const uint32_t limit = static_cast<uint32_t>(m_maximum);
  // The oldest steps go first: with a limit of 2, steps A, B, C lose A. A limit of 0 keeps none,
  // not even the one End just added.
  while (m_undo.size() > limit) {
    delete m_undo.front();
    m_undo.pop_front();
  }
}

void UndoRedoable::ClearUndo() {
  while (!m_undo.empty()) {
    delete m_undo.back();
    m_undo.pop_back();
  }
  // Drops the step being recorded too; an End left over from it then finds nothing open and does
  // nothing.
  delete m_open;
  m_open = nullptr;
  m_depth = 0;
  m_recording = true;
}

void UndoRedoable::ClearRedo() {
  while (!m_redo.empty()) {
    delete m_redo.back();
    m_redo.pop_back();
  }
}

void UndoRedoable::Reset() {
  ClearRedo();
  ClearUndo();
}

namespace TAVISHUTILS {
namespace {

std::unique_ptr<UndoRedoMgr>& Holder() {
  static std::unique_ptr<UndoRedoMgr> holder;
  return holder;
}

}  // namespace

UndoRedoMgr* UndoRedoMgr::Get() {
  std::unique_ptr<UndoRedoMgr>& holder = Holder();
  // Created on first use, and anew if Get is called after Destroy.
  if (!holder) holder.reset(new UndoRedoMgr());
  return holder.get();
}

void UndoRedoMgr::Destroy() { Holder().reset(); }

UndoRedoMgr::~UndoRedoMgr() = default;

}  // namespace TAVISHUTILS
