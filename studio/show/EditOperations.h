// The edit operations of the action list as the controller carries them
// out: each builds its undo items under its transaction name on the undo
// manager (adding, dropping, pasting, deleting, clearing, moving actions,
// removing sounds and links, links for all actions). A program without the
// controller (the headless host) plays them through this class.
//
// Lifecycle: over an editor (and its host) that outlive it; main thread only.
#pragma once

#include <string>

#include "platform/com/Guid.h"
#include "studio/show/Editor.h"

class CQBAction;
class CQBEffect;
class CQBShow;

class QBEditOperations {
 public:
  explicit QBEditOperations(CQBEditor* editor) : editor_(editor) {}

  // A media action of `contentType` at `position` (source index 1, track -1).
  HRESULT AddMediaAction(int32_t contentType, float position, int32_t extra);
  // A file dropped at `position` on `track` (-1: the content's own), or onto `target`.
  HRESULT DropFile(const std::u16string& path, float position, int32_t track, CQBAction* target);
  HRESULT PasteAction(CQBAction* source, float position);
  HRESULT DeleteAction(CQBAction* action);
  HRESULT ClearAll();
  HRESULT ClearSound(CQBAction* action);
  HRESULT ClearLink(CQBAction* action);
  HRESULT LinksForAll();
  HRESULT DeleteAllLinks();
  // A drag: Begin remembers the anchor, each step moves, End closes the edit.
  void BeginMove(CQBAction* action);
  HRESULT MoveStep(CQBAction* action, float target);
  void EndMove();

 private:
  IQBEditorHost* Host() const { return editor_->Controller(); }
  CQBShow* Show() const;
  UndoRedoable* Undo() const { return Host()->UndoManager(); }
  // Adds the item, returning its Do's result.
  HRESULT Add(class UndoRedoAction* item);
  HRESULT Drop(const std::u16string& path, float position, int32_t track, CQBAction* target);
  HRESULT AddTimeMarker(CQBAction* action);

  CQBEditor* editor_;
  float dragAnchor_ = 0.0f;
};

// {F05EB0C2-BD57-4B1E-BF9D-5865E68D552A} and {3362B5A2-3CCA-414C-B84B-9A18CF4C19C7}:
// the "FILE_TYPE" of stored video and audio content files.
extern const GUID kStoredVideoContentFile;
extern const GUID kStoredAudioContentFile;

// Whether an incoming entry of the effect shows a full-frame title: a title
// picture without alpha or a full-screen animated title.
bool EffectShowsFullFrameTitle(const CQBEffect* effect);
