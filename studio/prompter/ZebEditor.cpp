/*
 * Edits the text fields of a title page inside the title engine and shows the result as a picture
 * in the main view. The constructor finds the action, its title content and the page path; Open
 * locks the engine, loads the page and lists its fields in spots_. current_ is a place in that
 * sorted list, while a spot's index is the engine's own field number. Text changes stay in the
 * engine until Commit copies them into the content's property set and applies the action. Close
 * returns the engine, the rendering and the preview.
 */
#include "studio/prompter/ZebEditor.h"

#include <algorithm>

#include "platform/gdi/Gdi.h"
#include "platform/gdi/GdiPlus.h"
#include "platform/resources/Resources.h"
#include "platform/ui/User.h"
#include "platform/win32/WideChar.h"
#include "studio/app/ContentFolderMap.h"
#include "studio/control/Controller.h"
#include "studio/core/MyStream.h"
#include "studio/core/ResourceFile.h"
#include "studio/properties/Atom.h"
#include "studio/show/Action.h"
#include "studio/show/Content.h"
#include "studio/show/Effect.h"
#include "studio/show/EffectSet.h"
#include "studio/show/ImageContent.h"
#include "studio/show/ShowPaths.h"
#include "studio/prompter/TitleEngineLock.h"
#include "studio/prompter/ZebEditorView.h"

namespace {

constexpr size_t kAnsiPathBytes = 260;

bool IsTitle(const CQBContent* content) { return content && (content->ContentType() == 6 || content->ContentType() == 38); }

// The page a title content shows: its working copy when it has one (the
// content renders its picture from it), else its own file.
std::u16string PageOf(CQBContent* content, std::u16string display) {
  if (auto* image = dynamic_cast<CQBContentImg*>(content)) {
    image->UpdateResourceCopy(false, false);
    const std::u16string copy = image->GetWorkingCopyPath();
    if (!copy.empty() && showpaths::FileExists(copy)) return copy;
  }
  // A listed content path takes its localised name where that file exists.
  std::u16string local;
  if (!display.empty() && ContentFolderMap::Localize(display.c_str(), &local, nullptr, false) == S_OK) {
    // The localised name replaces only the part behind the last slash: "Titles/A.pg" with the
    // local name "B.pg" is tried as "Titles/B.pg".
    const size_t cut = display.find_last_of(u"/\\");
    const std::u16string localised = (cut == std::u16string::npos ? std::u16string() : display.substr(0, cut + 1)) + local;
    if (localised != display && showpaths::FileExists(localised)) return localised;
  }
  return display;
}

}  // namespace

ZebFieldSpot MakeFieldSpot(uint32_t index, const ZebFieldInfo& info) {
  ZebFieldSpot s;
  s.index = index;
  // Each value is cut to a whole number, halved and, for the position, moved by 5: left 101 gives
  // 50 + 5 = 55. Tops of 40 and 41 both give 25, so such fields sort as one row.
  s.left = static_cast<int32_t>(info.left) / 2 + 5;
  s.top = static_cast<int32_t>(info.top) / 2 + 5;
  s.width = static_cast<int32_t>(info.width) / 2;
  s.height = static_cast<int32_t>(info.height) / 2;
  return s;
}

// Orders from top to bottom, then left to right. The sort is stable, so fields at the same
// position keep the engine's order.
void SortFieldSpots(std::vector<ZebFieldSpot>* spots) {
  std::stable_sort(spots->begin(), spots->end(), [](const ZebFieldSpot& a, const ZebFieldSpot& b) {
    return a.top != b.top ? a.top < b.top : a.left < b.left;
  });
}

// Mode 0 prefers the action's main content and falls back to the effect; other modes look at the
// effect alone. There the first title on the incoming layer wins, and mode 1 passes over titles
// without a file path. A null result leaves the editor without page and content.
CQBContent* FindTitleContent(CQBAction* action, int32_t mode) {
  if (!action) return nullptr;
  if (mode == 0) {
    if (CQBContent* main = action->MainContent(); IsTitle(main)) return main;
  }
  CQBEffect* effect = action->Effect();
  if (!effect) return nullptr;
  for (size_t i = 0; i < effect->EntryCount(); ++i) {
    QBEffectSet* entry = effect->Entry(i);
    CQBContent* content = entry ? entry->MainContent() : nullptr;
    if (!entry || entry->Layer() != effect->IncomingLayer() || !IsTitle(content)) continue;
    if (mode == 1 && content->GetFullPath().empty()) continue;
    return content;
  }
  return nullptr;
}

// ---- TavishControllerWrapper ----

IQBTavCtrl* TavishControllerWrapper::GetController() {
  // A found controller is kept with its own reference, while a null answer is asked for again on
  // the next call. The leading :: picks the global function; without it the method would call
  // itself.
  if (!controller_) {
    controller_ = ::GetController();
    if (controller_) controller_->AddRef();
  }
  return controller_;
}

void TavishControllerWrapper::ReleaseController() {
  if (controller_) controller_->Release();
  controller_ = nullptr;
}

TavishControllerWrapper::~TavishControllerWrapper() { ReleaseController(); }

// ---- CZebEditor ----

CZebEditor::CZebEditor(CQBAction* actionSource, int32_t mode) : mode_(mode) {
  action_ = actionSource;
  if (!action_) {
    if (IQBTavCtrl* controller = GetController()) {
      CQBAction* current = nullptr;
      if (SUCCEEDED(controller->GetCurrentAction(&current))) action_ = current;
    }
  }
  if (!action_) return;
  titleContent_ = FindTitleContent(action_, mode_);
  if (!titleContent_) return;
  pagePath_ = PageOf(titleContent_, titleContent_->GetFullPath());
  // The limit counts UTF-8 bytes, not characters: 130 characters of two bytes each make 260 and
  // are refused, as the closing null needs a place too. A cleared path makes Open stop before
  // loading a page.
  pagePathAnsi_ = Utf16ToUtf8(pagePath_);
  // The engine opens paths that fit its 260-byte buffer only.
  if (pagePathAnsi_.size() >= kAnsiPathBytes) pagePathAnsi_.clear();
  content_ = titleContent_->GetPropertySet();
}

CZebEditor::~CZebEditor() {
  Close();
  if (content_) content_->Release();
}

// S_OK doesn't mean that a page is loaded: a missing engine, an unusable path or a page that won't
// open also return it, with no fields listed. Fields are added to spots_ without clearing it, so
// an editor is opened once.
HRESULT CZebEditor::Open() {
  {
    ResourceFile* file = new ResourceFile(GetResourcePackModule(), u"Images/MonitorFrame", 0);
    MyStream* stream = MyStream::Create(file);
    if (!stream) return E_FAIL;
    preview_.reset(Gdiplus::Bitmap::FromStream(stream));
    stream->Release();
  }
  engine_ = LockZebTitleEngine();
  if (!engine_) return S_OK;
  // The lock stays held until Close, whatever happens below.
  if (pagePathAnsi_.empty() || engine_->PageTemplateOpen(pagePathAnsi_.c_str()) != 0) return S_OK;
  if (FAILED(engine_->PageGetTextFieldCount(&fieldCount_))) return S_OK;
  for (uint32_t i = 0; i < fieldCount_; ++i) {
    info_.tag = i;
    // A failing query leaves the field out.
    if (SUCCEEDED(TitleEngineFieldGetInfo(engine_, &info_))) spots_.push_back(MakeFieldSpot(i, info_));
  }
  SortFieldSpots(&spots_);
  current_ = 0;
  IQBTavCtrl* controller = GetController();
  if (takesOverPreview_ && controller) {
    controller->StopRendering();
    // This flag and previewShown_ record what Close has to put back.
    renderingStopped_ = true;
  }
  SelectCurrentField();
  if (takesOverPreview_) {
    // The picture is the one just drawn by SelectCurrentField, or still the monitor frame if none
    // could be drawn.
    if (IZebEditorView* view = GetZebEditorView()) view->SetPreviewImage(preview_.get());
    previewShown_ = true;
  }
  return S_OK;
}

bool CZebEditor::QueryCurrent() {
  if (!engine_ || spots_.empty()) return false;
  // The engine is asked by its own field number. After sorting, place 0 may well be field 3.
  info_.tag = spots_[current_].index;
  if (FAILED(TitleEngineFieldGetInfo(engine_, &info_))) return false;
  label_ = info_.label;
  // The text from the field info stands in when the whole text can't be had.
  if (FAILED(TitleEngineFieldGetWholeText(engine_, spots_[current_].index, &text_))) text_ = info_.text;
  return true;
}

void CZebEditor::SelectCurrentField() {
  if (spots_.empty()) return;
  // SetFieldText returns at once while this is set, so loading a field can't be taken for an edit.
  updating_ = true;
  const bool ok = QueryCurrent();
  updating_ = false;
  if (ok) DrawPreview();
}

// A number out of range keeps the current field, which is still read and drawn again.
void CZebEditor::SelectFieldAt(int32_t n) {
  if (spots_.empty()) return;
  if (n >= 0 && static_cast<size_t>(n) < spots_.size()) current_ = static_cast<size_t>(n);
  SelectCurrentField();
}

void CZebEditor::SetFieldText(const char16_t* text) {
  if (updating_ || spots_.empty() || !engine_) return;
  std::u16string wanted = text ? std::u16string(text) : std::u16string();
  // An empty or null text is stored as a single space, so clearing a field that already holds one
  // space changes nothing.
  if (wanted.empty()) wanted = u" ";
  if (!QueryCurrent()) return;
  if (wanted == text_) return;
  changed_ = true;
  if (SUCCEEDED(engine_->FieldReplaceText(spots_[current_].index, wanted.c_str()))) {
    // Reads the field back, so text_ and label_ follow what the engine now holds.
    QueryCurrent();
    DrawPreview();
  }
}

void CZebEditor::DrawPreview() {
  if (!takesOverPreview_ || !engine_) return;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  IZebEditorView* view = GetZebEditorView();
  HWND window = view ? view->PreviewWindow() : nullptr;
  RECT client{};
  // Without a window or with an empty client area there is no size to ask a picture for, and the
  // previous one stays.
  if (!window || !GetClientRect(window, &client) || client.right <= 0 || client.bottom <= 0) return;
  void* handle = nullptr;
  engine_->PageGetPreviewHBitmap(static_cast<uint32_t>(client.right), static_cast<uint32_t>(client.bottom), &handle);
  if (!handle) return;
  // The last picture stays until a new one is had.
  std::unique_ptr<Gdiplus::Bitmap> picture(Gdiplus::Bitmap::FromHBITMAP(static_cast<HBITMAP>(handle)));
  DeleteObject(static_cast<HBITMAP>(handle));
  if (!picture) return;
  preview_ = std::move(picture);
  view->SetPreviewImage(preview_.get());
  previewShown_ = true;
  // Painted straight into the window as well, so typing shows without waiting for the next paint.
  if (HDC dc = GetDC(window)) {
    Gdiplus::DrawBitmapToDC(dc, preview_.get(), 0, 0);
    ReleaseDC(window, dc);
  }
}

HRESULT CZebEditor::SavePageAs(const char16_t* path) {
  if (!engine_ || !path || !path[0]) return E_FAIL;
  engine_->PageTemplateSaveAsW(path, 0);
  // The adapter answers 0 whatever happened: a save shows in the file.
  return showpaths::FileExists(path) ? S_OK : E_FAIL;
}

// The texts come in the order of spots_, which CZEBCommit::Apply relies on when it writes them
// back by position. The walk moves the selection and leaves it on the last field.
std::vector<std::u16string> CZebEditor::CollectTexts() {
  std::vector<std::u16string> texts;
  for (int32_t i = 0; i < FieldCount(); ++i) {
    SelectFieldAt(i);
    texts.push_back(text_);
  }
  return texts;
}

HRESULT CZebEditor::Commit() {
  if (!engine_ || !changed_) return S_OK;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  uint32_t count = 0;
  HRESULT hr = engine_->PageGetTextFieldCount(&count);
  if (SUCCEEDED(hr) && content_) {
    const QBAtom labelAtom = AtomFromName("CGLabel"), textAtom = AtomFromName("CGText");
    // Goes by the engine's field numbers, not the sorted places, so each label and text is stored
    // under the number the engine uses.
    for (uint32_t i = 0; i < count; ++i) {
      ZebFieldInfo info;
      info.tag = i;
      if (FAILED(TitleEngineFieldGetInfo(engine_, &info))) continue;
      const std::u16string label = info.label;
      std::u16string text;
      if (FAILED(TitleEngineFieldGetWholeText(engine_, i, &text))) text = info.text;
      // The size is in bytes and includes the closing null: "Hi" takes (2 + 1) * 2 = 6.
      content_->SetProp(QBATOM_WCSTRING, static_cast<int32_t>(i), labelAtom, label.c_str(),
                        static_cast<uint32_t>((label.size() + 1) * sizeof(char16_t)));
      content_->SetProp(QBATOM_WCSTRING, static_cast<int32_t>(i), textAtom, text.c_str(),
                        static_cast<uint32_t>((text.size() + 1) * sizeof(char16_t)));
    }
  }
  IQBTavCtrl* controller = GetController();
  // With no current action the texts are also saved into the page file, and a failed save keeps
  // the action from being applied.
  if (controller && !controller->HasCurrentAction()) hr = SavePageAs(pagePath_.c_str());
  if (SUCCEEDED(hr) && controller) {
    CQBAction* action = action_;
    if (!action) controller->GetCurrentAction(&action);
    controller->ApplyAction(action);
  }
  return hr;
}

// Can run more than once, as at WM_DESTROY and again in the destructor: each step depends on a
// pointer or flag that it then clears.
void CZebEditor::Close() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (engine_) {
    UnlockTitleEngine();
    engine_ = nullptr;
  }
  if (renderingStopped_) {
    if (IQBTavCtrl* controller = GetController()) controller->StartRendering();
    renderingStopped_ = false;
  }
  if (previewShown_) {
    // The view was given a bare pointer to the picture, so it has to let go before preview_ is
    // reset below.
    if (IZebEditorView* view = GetZebEditorView()) view->SetPreviewImage(nullptr);
    previewShown_ = false;
  }
  preview_.reset();
}
