// CZebEditor: one title action's title page bound to the title engine, its
// text fields listed in visiting order and edited one at a time, each change
// shown at once in the main view's preview area; Commit writes the fields'
// labels and texts into the content ("CGLabel" / "CGText", entry = field
// number) and applies the action.
//
// Lifecycle: constructed (bound to an action) -> Open (the engine locked,
// the fields listed, the preview taken over when asked) -> edits -> Close or
// the last Release (the engine unlocked, rendering restarted, the preview
// slot emptied). Main thread only; the engine lock is recursive, so editors
// made while one is open (the snapshots) run on the same thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "studio/app/AppProps.h"
#include "studio/core/RefCounted.h"
#include "studio/prompter/ZebTitleEngine.h"

class CQBAction;
class CQBContent;
struct IQBTavCtrl;
struct IQBPropertySet;
namespace Gdiplus {
class Bitmap;
}

// One field in visiting order: its box from the field query halved, the
// left and top moved in by 5.
struct ZebFieldSpot {
  uint32_t index = 0;
  int32_t left = 0, top = 0, width = 0, height = 0;
};
ZebFieldSpot MakeFieldSpot(uint32_t index, const ZebFieldInfo& info);
// By top, then left; equal spots keep their order.
void SortFieldSpots(std::vector<ZebFieldSpot>* spots);

// The controller, fetched on first use with a reference that
// ReleaseController (or the destructor) gives back.
class TavishControllerWrapper {
 public:
  IQBTavCtrl* GetController();
  void ReleaseController();

 protected:
  TavishControllerWrapper() = default;
  ~TavishControllerWrapper();

 private:
  IQBTavCtrl* controller_ = nullptr;
};

class CZebEditor : public CQBAppPropsWrapper, public TavishControllerWrapper, public RefCounted {
 public:
  // `actionSource` null: the controller's current action. `mode` 0 from a
  // title action, 1 from an effect (the effect's title source).
  CZebEditor(CQBAction* actionSource, int32_t mode);

  // Before Open: the editor stops the engine's rendering and shows its own
  // previews in the main view.
  void SetTakesOverPreview(bool on) { takesOverPreview_ = on; }
  bool TakesOverPreview() const { return takesOverPreview_; }

  // E_FAIL when the monitor frame picture is missing (nothing else is
  // done); S_OK otherwise, with no fields when there is no engine or the
  // page cannot be opened.
  HRESULT Open();
  void SelectFieldAt(int32_t n);
  std::u16string GetFieldText() const { return text_; }
  std::u16string GetFieldLabel() const { return label_; }
  // Ignored while a field is being selected or without fields; an empty
  // text is stored as one space.
  void SetFieldText(const char16_t* text);
  const std::u16string& GetPagePath() const { return pagePath_; }
  HRESULT SavePageAs(const char16_t* path);
  HRESULT Commit();
  void Close();

  bool HasChanges() const { return changed_; }
  bool IsOpen() const { return engine_ != nullptr; }
  int32_t FieldCount() const { return static_cast<int32_t>(spots_.size()); }
  // The visiting-order position of the current field (-1 without fields).
  int32_t CurrentSpot() const { return spots_.empty() ? -1 : static_cast<int32_t>(current_); }
  const std::vector<ZebFieldSpot>& Spots() const { return spots_; }
  CQBAction* Action() const { return action_; }
  IQBPropertySet* Content() const { return content_; }
  CQBContent* TitleContent() const { return titleContent_; }
  // The whole text of every field in visiting order.
  std::vector<std::u16string> CollectTexts();

 protected:
  ~CZebEditor() override;

 private:
  void SelectCurrentField();
  void DrawPreview();
  // The current field's info and whole text; false when the query fails.
  bool QueryCurrent();

  CQBAction* action_ = nullptr;
  int32_t mode_ = 0;
  std::u16string pagePath_;
  std::string pagePathAnsi_;
  IQBPropertySet* content_ = nullptr;
  CQBContent* titleContent_ = nullptr;
  IZebTitleEngine* engine_ = nullptr;
  ZebFieldInfo info_;
  uint32_t fieldCount_ = 0;
  std::unique_ptr<Gdiplus::Bitmap> preview_;
  std::vector<ZebFieldSpot> spots_;
  size_t current_ = 0;
  std::u16string label_, text_;
  bool takesOverPreview_ = false;
  bool previewShown_ = false;
  bool renderingStopped_ = false;
  bool changed_ = false;
  bool updating_ = false;
  std::recursive_mutex lock_;
};

// The title content an editor in `mode` edits of an action: mode 0 the main
// content when it is a title, else (and in mode 1) the first title source of
// the incoming layer; null when there is none.
CQBContent* FindTitleContent(CQBAction* action, int32_t mode);
