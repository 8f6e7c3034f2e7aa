// CGEditor: the title engine's editor: the open page (its geometry in page
// units, layers, styles and the defaults new text and objects take), the
// nine default styles and character templates, the text-input locale, and
// the views the page is laid out for and rendered into. Made with a page
// size; the page always holds the hidden layer 0 and user layers from 1.
// Caller's thread only (callers serialise access).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "titleengine/document/CGAttrChange.h"
#include "titleengine/document/CGEmbeddedFile.h"
#include "titleengine/document/CGLayer.h"
#include "titleengine/document/CGLayerHost.h"
#include "titleengine/document/CGLineShaper.h"
#include "titleengine/document/CGStyleTable.h"
#include "titleengine/editor/CGDocIO.h"
#include "titleengine/graphics/CGBitmap.h"
#include "titleengine/graphics/TimerWindow.h"

template <>
struct CGListTraits<CGLayer> {
  static void SetSerial(CGLayer* item, int32_t serial) { item->serial = serial; }
  static void DestroyItem(CGLayer* item) { delete item; }
  static constexpr bool kAppendFirst = false;
};

constexpr int kEditorKinds = 9;
constexpr int kEditorViews = 5;

// One render view: a 32-bit bitmap over a rectangle of page units.
struct CGEditorView {
  CGBitmap* bitmap = nullptr;
  CGBitmap* backing = nullptr;
  double width = 0, height = 0;
  double pixelAspect = 1, zoom = 1;
  double extentPxX = 0, extentPxY = 0, visibleX = 0, visibleY = 0;
  double scaleX = 1, scaleY = 1;
  double originX = 0, originY = 0, farX = 0, farY = 0;
  double dirty[4] = {999999, 999999, -999999, -999999};
  double lastRendered[4] = {};
};

class CGEditor : public CGLayerHost {
 public:
  CGEditor(int32_t pageType, int32_t width, int32_t height, double aspect, double pixelAspect, double zoom);
  ~CGEditor() override;
  CGEditor(const CGEditor&) = delete;
  CGEditor& operator=(const CGEditor&) = delete;

  // Page lifecycle.
  void ResetDocument();
  void ClearPage();
  void NewPage(int32_t width, int32_t height, double aspect, double pixelAspect);
  void SetPageType(int32_t type);
  // Reads the document whole, then replaces the page, styles and undo with
  // it: 1 when it was read, 0 (page, styles and undo kept) when it could not be.
  int LoadPage(const char* path);
  // Writes the document (with the export image when exportOnSave is set)
  // through a temporary file renamed over the path; nothing when it cannot.
  void SavePage(const char* path);
  // The current kind's style and its sample as a one-style document.
  void SaveStyleFile(const char* path);
  int LoadStyleFile(const char* path);
  // A new unique file in <Util>/Current/Tmp for the export image of a save.
  bool MakeExportTemporary(std::string* path);

  // Layers.
  CGLayer* AddLayer();
  void RemoveLastLayer();
  int SetCurrentLayer(int32_t index, int32_t list, int32_t paragraph, int32_t offset);
  CGLayer* CurrentLayer() { return currentLayer_; }
  CGLayer* Layer(int32_t index) { return layers_.ItemAt(index); }
  int32_t LayerCount() const { return layers_.Count(); }
  int32_t CurrentLayerIndex() const { return currentLayerIndex_; }

  // Styles.
  // Empties the style table and registers the nine kinds' styles again.
  void ReregisterKindStyles();
  // The table's style equal to the block (added when none is).
  TitleStyle* FindOrAddStyle(const CGStyleAttrs& block);
  void SetKindAttrs(int32_t kind, const CGStyleAttrs* attrs, const CGChar* charValues);
  void SetDefaultTypeface(const char* name);
  void RegisterDefaultStyle(TitleStyle* style, int32_t kind);
  void ApplyAttrs(const CGStyleAttrs& block, CGChar* c) override;
  void ApplyMaskedAttrs(const CGAttrChange& change, CGChar* c) override;
  // Selected characters of layers 1 and up take the change; with none, the
  // current kind's template does.
  void ApplyAttrChange(const CGAttrChange& change);
  void SetCharSpacing(double value);
  TitleStyle* DefaultStyle(int32_t kind) { return kind >= 0 && kind < kEditorKinds ? kindStyles_[kind] : nullptr; }
  CGChar* Template(int32_t kind) { return kind >= 0 && kind < kEditorKinds ? &templates_[kind] : nullptr; }
  CGStyleTable* Styles() { return styles_.get(); }

  // Locale.
  int32_t GetInputLocale();
  int32_t GetInputCharset();
  static int32_t CodePageFromLocale(int32_t locale);
  static int32_t CharsetFromCodePage(int32_t codePage);
  static int32_t CodePageFromCharset(int32_t charset);
  static int32_t CharsetFromLocale(int32_t locale) { return CharsetFromCodePage(CodePageFromLocale(locale)); }
  void SetInputCharset(int32_t charset, int32_t locale);
  void MirrorTabStops();

  // Views and rendering.
  void CreateView(int32_t index, int32_t width, int32_t height, double x0, double y0, double x1, double y1,
                  double pixelAspect, double zoom);
  void SetupView(CGEditorView* view, CGBitmap* bitmap, double x0, double y0, double x1, double y1,
                 double pixelAspect, double zoom, double startX, double startY);
  void SetViewOrigin(CGEditorView* view, double x, bool setX, double y, bool setY, bool snap);
  void SetupPageView();
  void SetCurrentView(int32_t index);
  CGEditorView* View(int32_t index) { return index >= 0 && index < kEditorViews ? &views_[index] : nullptr; }
  void MapPointWithView(double x, double y, double* px, double* py) override;
  void MapPointWithView(double x, double y, const CGEditorView* view, double* px, double* py) const;
  void UnmapPointWithView(double px, double py, const CGEditorView* view, double* x, double* y) const;
  void ClearDirtyRegion();
  void InvalidateView();
  void GrowPageBounds(const CGChar* c) override;
  void Relayout();
  void GetContentExtents();
  void RenderPage(bool whole);
  // Whether a pixel of the page view 5 pixels in from the left, right and
  // top edges and 10 from the bottom has alpha below 255.
  int PageHasTransparency();
  static int BitmapHasTransparency(const CGBitmap* b);
  // The page as an image file (format codes: 0 PNG, 1 and 11 TGA, 3 and 12
  // BMP, 4 JPEG, 5 TIFF, 6 PCX); sizes of the last export in exportSize. A
  // negative hasAlpha on a still page: the rendered export decides it as
  // PageHasTransparency would.
  void ExportPage(const char* path, int32_t format, int32_t hasAlpha);
  // A new w x h bitmap of the page over a grey checkerboard, centred, with
  // a picture header of the input locale and caption (caller deletes).
  CGBitmap* RenderPagePreview(int32_t w, int32_t h);
  // The style sample of the first character of layer 0 rendered into the
  // view; a new bitmap of it through *bitmap, its style through *style.
  void RenderStyleSample(int32_t view, TitleStyle** style, CGBitmap** bitmap);
  const double* ContentExtents() const { return contentExtents_; }

  // Command ring: every change of the page is a numbered command; a post
  // copies the data, drains the ring at once (nested posts run depth-first),
  // then relays the page out and renders what the commands dirtied.
  static constexpr int32_t kRingSize = 500;
  void PostCommand(int32_t code, const void* data, int32_t value, int32_t size, int32_t flags);
  int32_t EnqueueCommand(int32_t code, const void* data, int32_t value, int32_t size, int32_t flags);
  void DrainCommands();
  void ExecuteCommand(int32_t code, const void* data, int32_t size, int32_t flags, int32_t* relayout,
                      int32_t* render, int32_t* scrollCheck);
  void RenderAndShow(bool whole);
  // Marks a preview (command 36) due at the preview timer's next tick and
  // starts the timer; nothing without the editor's timers.
  void SchedulePreview(int32_t delayMs);
  void OnPreviewTimer();
  // The preview timer and the idle timer (100 ms, does nothing) of an editor
  // made on a thread with a message loop: they tick there. A preview tick
  // tries `engineLock` first; held by another thread, the preview stays
  // pending for the next tick.
  void CreateTimers(std::recursive_mutex* engineLock);
  // The picture cache file of a project page at w x h (a blank picture when
  // it has none); its path through *path.
  CGBitmap* LoadPagePicture(int32_t w, int32_t h, int32_t page, std::string* path);
  // The page's caption, carried by its previews (at most 65 units).
  std::u16string pageCaption;
  // The preview bitmap command 36 renders into (120 x 90 at start-up).
  void CreatePreviewBitmap(int32_t w, int32_t h);
  void UpdatePreviewBitmap();
  const CGBitmap* PreviewBitmap() const { return previewBitmap_; }
  int32_t commandsEnabled = 1;
  // Called when a command starts and when it returns (plvtool's trace).
  void (*traceStart)(void* context, int32_t code) = nullptr;
  void (*traceDone)(void* context, int32_t code, int32_t relayout, int32_t render, int32_t scroll) = nullptr;
  void* traceContext = nullptr;
  int32_t previewPending = 0;

  // Cursor save stack of 10; pushes onto a full stack are counted, not kept.
  void PushCursor();
  void PopCursor();

  // Undo history: each record holds the selection before and after the
  // edit and, for edits of the page, the page before and after.
  struct SelectionState {
    int32_t layer = 0, list = 0;
    int32_t layerId = 0;  // the layer the state belongs to, wherever it lies now
    int32_t paragraph[2] = {}, offset[2] = {};
    std::vector<int32_t> runs;  // list, first index, length
  };
  struct UndoRecord {
    int32_t kind = 0;
    SelectionState before, after;
    std::string pageBefore, pageAfter;
    std::vector<int32_t> idsBefore, idsAfter;  // of every layer with its page
  };
  void ResetUndo();
  void Undo();
  void Redo();
  int32_t UndoPosition() const { return undoPosition_; }
  const std::vector<UndoRecord>& UndoRecords() const { return undo_; }
  SelectionState CaptureSelection();
  void RestoreSelection(const SelectionState& s);
  // Opens a record of the kind: the selection and (with page) the page as they are now.
  void BeginUndo(int32_t kind, bool page);
  // Closes it; an edit that changed nothing records nothing.
  void EndUndo();

  // Outside text (paste, the host's field text, imports): one UTF-16 unit
  // at the cursor without undo. 0 is ignored (result 0); tab becomes a
  // space; of CR and LF only breakChar ends a paragraph (a space on crawl
  // pages); "|" moves to the project's next page and swallows the next
  // break, and is text where the project holds one page.
  int32_t InputUnicodeChar(uint16_t ch, int32_t charset, int32_t breakChar);
  // A one-byte code, or lead << 8 | trail, of the charset's ANSI code page.
  int32_t InputAnsiChar(int32_t code, int32_t charset, int32_t breakChar);
  // 0 when the bytes do not make one UTF-16 unit.
  static uint16_t AnsiCharToUnicode(int32_t code, int32_t charset);
  // Commands 81-86: the clipboard's text at the cursor, the selected text onto it.
  int32_t PasteUnicodeText();
  int32_t CopySelectedText();
  // The selected text of layers 1 and up (list 0) in the ANSI code page,
  // CR LF after every paragraph but the last; false when there is no layer.
  bool GetSelectedTextAnsi(std::string* text);
  int32_t pageBreakSwallow = 0;
  // Keyboard modes 1, 3 and 4 remap typing to the layouts of languages
  // 0x0401, 0x0801 and 0x2401 (the input locale's override) with lines
  // justified right; any other mode ends remapping (justification left).
  // With post, command 31 justifies the cursor's lines so.
  void SetKeyboardRemap(int32_t mode, bool post = true);
  int32_t keyboardRemap = 0, keyboardLanguage = 0;
  // The typed character through the remapping table while one is on.
  uint16_t RemapTypedChar(uint16_t ch) const;

  // Samples without undo (commands 1 and 2): a character of 36 units with
  // the text style, an object of the kind's style at the page origin.
  void TypeSampleChar(uint16_t ch);
  void AddSampleObject(int32_t kind);
  // The first selected character of layers 1 and up when the current layer
  // has a selection, else the character at the cursor; null without one.
  CGChar* GetAttributeChar();
  // Command 23: the kind templates follow the attribute character; whether
  // anything differed.
  bool RefreshAttributesFromCursor();
  // The first advance adjustment of the selection, else of the attribute
  // character; false (nothing changed) without either.
  bool SetCharOffsets(double value);
  // Kinds 0..8; others refused.
  void SelectKind(int32_t kind);
  // Drawing priorities of the current layer's selection.
  void LowerSelectionPriority();
  void RaiseSelectionPriority();
  void ShiftSelectionDown();
  void ShiftSelectionUp();
  void MoveSelectedObjects(double dx, double dy);
  // The current layer one place back (not below 1) or forward.
  void MoveLayerBack();
  void MoveLayerForward();
  // Zoom above 0 whose view 0 stays within 8192 pixels a side; others refused.
  void SetZoom(double zoom);
  // Kept only when it is at least 100 pixels wide; an empty path clears it.
  void SetBackgroundPicture(const char* path);
  const CGBitmap* BackgroundPicture() const { return background_; }
  // View origin at a fraction of the content's range on either axis.
  void ScrollToFraction(CGEditorView* view, double fx, bool setX, double fy, bool setY, bool snap);
  void GetScrollFractions(const CGEditorView* view, double* fx, double* fy);
  int32_t layerBinRedrawOnPreview = 1;

  // IME composition (commands 27-29): the composition's place, typed over
  // on every update; each composed character's imeClause is its clause
  // attribute + 1.
  static constexpr int32_t kImeRecordBytes = 1548;
  void ImeStart();
  // Whether the page changed.
  bool ImeUpdate(const uint8_t* record);
  void ImeEnd();
  int32_t ImeLength() const { return ime_.length; }
  // The composed character's candidate window place in page pixels: below
  // it (above when that passes the view's bottom), x within 20 and the view
  // width; 0, 0 without one.
  void GetImeWindowPos(int32_t* x, int32_t* y, int32_t width, int32_t height);
  // Composition underlines of the current layer's text, rebuilt by Relayout.
  struct MarkedRun {
    double x0, y0, x1, y1;
    int32_t attribute;
  };
  static constexpr size_t kMaxMarkedRuns = 500;
  void CollectMarkedRuns();
  const std::vector<MarkedRun>& MarkedRuns() const { return markedRuns_; }

  // Typing, objects and lines.
  void StepCursor(int32_t n);
  CGChar* InsertCharAtCursor(uint16_t code);
  void InsertParagraphBreak();
  void DeleteKey();
  void BackspaceKey();
  // Moves one place (or a line) with the selection toggled over the places
  // passed when extending.
  void CursorHorizontal(int32_t dir, bool extend);
  void CursorVertical(int32_t dir, bool extend);
  bool AnySelected();
  CGChar* AddBoxObject(double width, double height, double x, double y, double roundness, int32_t priority,
                       bool newParagraph);
  CGChar* AddPictureObject(const char* name, double width, double height, double x, double y, int32_t priority,
                           int32_t excludeAlpha, int32_t useBlackTrim, int32_t invertAlpha, bool newParagraph);
  void JustifyLayer(int32_t justification);
  void SetVerticalJustify(int32_t mode);

  // Embedded files of the page, newest first.
  CGEmbeddedFile* AddEmbeddedFile(const char* path);
  void AddEmbeddedFileData(const char* name, const uint8_t* bytes, int64_t size, uint64_t fileTime);
  int FindEmbeddedFile(const char* name, const uint8_t** data, int64_t* size);
  void ClearEmbeddedFileUse();
  void ClearEmbeddedFiles();
  const std::vector<std::unique_ptr<CGEmbeddedFile>>& EmbeddedFiles() const { return embedded_; }
  // Whether a picture may be taken from the disk file of that name: under
  // the document's folder, the title folder or its Pictures and image
  // folders, with a picture extension and a picture signature.
  bool DiskPictureAllowed(const char* path, std::string* resolved = nullptr) const;
  // The embedded record of a picture name, added from its disk file when
  // that is allowed; null when there is none.
  const CGEmbeddedFile* PictureBytes(const char* name);
  // The line values and version the last LoadPage read.
  std::vector<CGDocIO::ReadLine> lastRead;
  int32_t lastVersion = -1;
  std::string documentFolder;
  // Set once a document was loaded: disk pictures then pass DiskPictureAllowed.
  int32_t pictureFolderCheck = 0;
  std::string imageFolder;

  // Queries.
  void RefreshLayerContentFlags();
  // The numbers of the layers from 1 that are text fields.
  std::vector<int32_t> ListTextFields();
  void MapPointToView(double x, double y, double* vx, double* vy) { MapPointWithView(x, y, vx, vy); }

  // CGLayerHost.
  const CGPageValues& PageValues() const override { return values_; }
  TitleStyle* DefaultTextStyle() override { return kindStyles_[0]; }
  const CGChar* TextTemplate() override { return &templates_[0]; }
  CGLineShaper* Shaper() override { return &shaper_; }

  // Page settings.
  int32_t pageType = 0;
  int32_t width = 0, height = 0;
  double aspect = 0, pixelAspect = 1;
  double extentAcross = 1000, extentDown = 1000, ratio = 1;
  double safeArea[4] = {}, margins[4] = {};
  double zoom = 1, effectiveZoom = 1;
  double lineSpacing = 0, lineValue = 12.0;
  int32_t justification = 0, verticalJustification = 0;
  double lineAscent = 10.0, lineDescent = 5.0;
  int32_t pageWordWrap = 1;
  int32_t currentKind = 0;
  int32_t inputLocale = 0, inputCharset = 0;
  int32_t localeOverride = 0, overrideLocale = 0;
  double tabPos[kPageTabStops] = {};
  int32_t tabKind[kPageTabStops] = {};
  int32_t exportsAlpha = 0, exportOnSave = 0;
  std::string exportFilename;
  double gridValues[4] = {};
  int32_t gridFlags[4] = {};
  int32_t exportSize[2] = {};

 private:
  static void PreviewTick(void* editor);
  static void IdleTick(void*) {}
  CGTimerWindow* previewTimer_ = nullptr;
  CGTimerWindow* idleTimer_ = nullptr;
  std::recursive_mutex* engineLock_ = nullptr;
  uint32_t previewDue_ = 0;
  CGBitmap* previewBitmap_ = nullptr;
  CGBitmap* background_ = nullptr;
  struct ImeState {
    int32_t layer = 0, paragraph = 0, offset = 0, length = 0, composed = -1;
  } ime_;
  std::vector<MarkedRun> markedRuns_;
  int32_t previewSize_[2] = {};
  void ComputeGeometry();
  void SyncValues();
  void BuildDefaultStyles();
  template <typename F>
  bool ForSelectedChars(F f);
  void PushObjectCursor(double x, double y, bool newParagraph);
  void PopObjectCursor();

  CGPageValues values_;
  CGViewScales scales_;
  CGLineShaper shaper_;
  std::unique_ptr<CGStyleTable> styles_;
  TitleStyle* kindStyles_[kEditorKinds] = {};
  CGChar templates_[kEditorKinds];
  CGList<CGLayer> layers_;
  std::vector<std::unique_ptr<CGEmbeddedFile>> embedded_;
  CGLayer* currentLayer_ = nullptr;
  int32_t currentLayerIndex_ = 0, currentList_ = 0;
  CGEditorView views_[kEditorViews];
  int32_t currentView_ = 0;
  double contentExtents_[4] = {999999, 999999, -999999, -999999};
  struct CommandEntry {
    int32_t code = 0, value = 0, size = 0, flags = 0;
    uint8_t* data = nullptr;
  };
  std::vector<CommandEntry> ring_ = std::vector<CommandEntry>(kRingSize);
  uint32_t write_ = 0, read_ = 0;
  struct StackedCursor {
    int32_t layer, list, paragraph, offset;
  };
  std::vector<StackedCursor> cursorStack_;
  int32_t cursorOverflow_ = 0;
  std::vector<UndoRecord> undo_;
  int32_t undoPosition_ = 0;
  UndoRecord pending_;
  int32_t pendingOpen_ = 0;
  std::string PageBytes();
  int32_t LayerId(CGLayer* layer);
  std::vector<int32_t> LayerIds();
  void AssignLayerIds(const std::vector<int32_t>& ids);
  int32_t nextLayerId_ = 1;
  void RestorePage(const std::string& bytes);
  struct SavedCursor {
    int32_t layer, list, cursorList, paragraph, offset;
  } saved_{};
};

// Calls f on every selected character of layers 1 and up; whether there was one.
template <typename F>
inline bool CGEditor::ForSelectedChars(F f) {
  bool any = false;
  int32_t index = 0;
  for (auto* l = layers_.First(); l; l = l->next, ++index) {
    if (index == 0) continue;
    for (auto& list : l->item->lists)
      for (auto* p = list.First(); p; p = p->next)
        for (auto* c = p->item->chars.First(); c; c = c->next)
          if (c->item->selected) f(c->item), any = true;
  }
  return any;
}
