// CD3DTeleprompter: the presenter's script. One UTF-16 text wrapped into
// lines at a fixed edge, the mapping between positions, points, script
// pixels and show time, the scroll position and the script font. Positions
// are character indices into the text (the anchor and caret stay valid when
// the buffer grows). Logical pixels of the script plane: x from the window's
// left edge, y downwards; a script y minus the scroll position is a window y.
// Lifecycle: one per teleprompter window, made with it; usable without a
// device (text, wrap and measuring). Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "studio/core/Undo.h"
#include "studio/engine/QuadSprite.h"
#include "studio/properties/Notification.h"
#include "studio/prompter/TeleprompterGlyphFont.h"

class CQBAction;
struct IQBTavCtrl;
struct IQBPropertySet;

namespace Quelbrook {

class Action;
struct TileRect;

// The skin pictures, in the order they are loaded.
enum SkinImage : int32_t {
  kSkinBackground, kSkinTracker, kSkinTrayOff, kSkinTrayOn, kSkinTraySelOff, kSkinTraySelOn, kSkinSpeakerOn,
  kSkinTitle, kSkinIconGlow, kSkinUrlOn, kSkinFxDuration, kSkinTitleLine1, kSkinTitleLine2, kSkinVBar, kSkinTcBox,
  kSkinRuler, kSkinRecordedSegment, kSkinSourceDuration, kSkinSourceDurationEmpty, kSkinTrimThumb, kSkinTrimThumbUp,
  kSkinTrimThumbDown, kSkinCount
};

// One recorded segment of the takes list (100 ns).
struct TeleprompterTake {
  int64_t start = 0;
  int64_t length = 0;
  int32_t zero = 0;
};

// True when the clipboard offers CF_TEXT or CF_UNICODETEXT.
bool IsClipboardTextAvailable();

class CD3DTeleprompter {
 public:
  static constexpr float kWrapEdge = 371.0f;
  static constexpr int32_t kInitialCapacity = 640;

  CD3DTeleprompter();
  virtual ~CD3DTeleprompter();
  CD3DTeleprompter(const CD3DTeleprompter&) = delete;
  CD3DTeleprompter& operator=(const CD3DTeleprompter&) = delete;

  // The one teleprompter of the process (null when none exists).
  static CD3DTeleprompter* Current();

  // Overridden by the window.
  virtual void UpdateScrollBar(float totalHeight, float viewHeight);
  virtual void SetScrollBarPos(float position, bool notify);
  virtual void OnScriptChanged() {}
  // The text changed by an edit (typing, paste, delete, undo, redo), not by loading.
  virtual void OnScriptEdited() {}
  // The controller's SetScriptHeight and the show's "Length" (100 ns), routed
  // by the window; nothing and 0 without a controller.
  virtual void TellScriptHeight(float height);
  virtual int64_t ShowLength();
  // Posts the redraw message; counted here for windowless use.
  virtual void SendRefresh() { ++refreshes_; }

  // The controller the hooks and tiles reach (not owned; null without one).
  void SetController(IQBTavCtrl* controller) { controller_ = controller; }
  // The settings groups observed (each held with a reference and a
  // listener until the next call or destruction); any may be null.
  void AttachAppSettings(IQBPropertySet* application, IQBPropertySet* devices, IQBPropertySet* timeline);
  void DetachAppSettings();
  IQBPropertySet* TimelineSet() const { return timeline_; }
  IQBPropertySet* DevicesSet() const { return devices_; }
  IQBTavCtrl* Controller() const { return controller_; }

  // Tile hooks, each with the tile's show action; the window forwards them.
  virtual void OnMoveAction(CQBAction* action, float anchor) { (void)action, (void)anchor; }
  virtual void OnEffectZoneDown(CQBAction*) {}
  virtual void OnSoundZoneDown(CQBAction*) {}
  virtual void OnSyncZoneDown(CQBAction*) {}
  virtual void OnContentZoneDown(CQBAction*) {}
  virtual void OnEffectZoneUp(CQBAction*) {}
  virtual void OnContentZoneUp(CQBAction*) {}
  virtual void OnSoundZoneUp(CQBAction*) {}
  virtual void OnSyncZoneUp(CQBAction*) {}
  virtual void OnDeleteAction(CQBAction*) {}

  // Tile column (TileColumn.cpp).
  HRESULT AddAction(CQBAction* action, bool makeRoom);
  HRESULT UpdateAction(CQBAction* action);
  HRESULT ShiftActionsFrom(CQBAction* action, float delta);
  HRESULT RemoveAllActions(bool tellController);
  HRESULT RemoveAction(CQBAction* action);
  HRESULT SelectAction(CQBAction* action, bool exclusive);
  HRESULT ActivateActionEffect(CQBAction* action);
  HRESULT ActivateActionContent(CQBAction* action);
  void DeactivateActions() { ResetActionStates(true, nullptr); }
  void ResetActionStates(bool notify, Action* except);
  Action* TileAtPoint(float x, float y, bool tilesOnly);
  void SetHoverTile(Action* tile, int32_t zone);
  void ReleaseZones(bool notify, Action* except);
  void SelectTile(Action* tile, bool exclusive);
  int32_t CountSelected() const;
  Action* NextSelected(Action* after) const;
  Action* FindTile(CQBAction* action) const;
  void BringToTop(Action* tile);
  void SendToBottom(Action* tile);
  void ToggleCollapse(Action* tile);
  // The start and end markers (at most one tile each, flags 0x20000 and 0x40000).
  Action* StartMarkerTile() const { return startMarker_; }
  Action* EndMarkerTile() const { return endMarker_; }
  void SetMarkerTile(bool start, Action* tile);
  bool CanMarkStart(Action* tile) const;
  bool CanMarkEnd(Action* tile) const;
  HRESULT ClassifyPoint(float x, float y, int32_t* code, CQBAction** action);
  void ShiftTilesFrom(float y, float delta);
  Action* GetTopTile() const;
  Action* GetBottomTile() const;
  float GetTilesBottom();
  float ClampLifted(float y, float* top, float* bottom);
  float MakeRoom(float y, float top, float bottom);
  Action* FirstTile() const { return head_; }
  Action* HoveredTile() const { return hovered_; }
  Action* CurrentTile() const { return current_; }
  void SetCurrentTile(Action* tile) { current_ = tile; }
  Action* ContentActiveTile() const { return contentActive_; }
  void SetContentActiveTile(Action* tile) { contentActive_ = tile; }
  Action* TrimTile() const { return trimming_; }
  void SetTrimTile(Action* tile) { trimming_ = tile; }
  Action* TrimHoverTile() const { return trimHover_; }
  void SetTrimHoverTile(Action* tile) { trimHover_ = tile; }
  float TileTopMargin() const { return tileTopMargin_; }
  void SetDraggedBottom(float bottom) { draggedBottom_ = bottom; }
  // The pointer y of a running tile drag (lifted tiles are drawn there).
  void SetDragPointerY(float y) { dragPointerY_ = y; }
  float DragPointerY() const { return dragPointerY_; }
  // Thumbnail slots of the two atlases: the slot index, -1 without an atlas.
  int32_t GetContentThumbSlot(Action* tile);
  int32_t GetEffectThumbSlot(Action* tile);
  void ReleaseThumbSlots();
  // The window is shown (AddAction makes room only then).
  virtual bool IsWindowShown() const { return true; }
  // Moves a tile through the undo manager (joins an open transaction).
  void AddMoveItem(Action* tile, float anchor);

  // Skin (TeleprompterSkin.cpp): pictures of the resource library.
  HRESULT LoadSkin();
  void ReleaseSkin();
  bool IsSkinLoaded(int32_t image) const;
  SIZE SkinSize(const char16_t* name) const;
  SIZE SkinSize(int32_t image) const;
  // Draws a skin picture stretched over a rectangle; a factor with alpha
  // fades it by that alpha (0: the picture's own opacity).
  void DrawSkin(const char16_t* name, float x, float y, float width, float height, D3DCOLOR factor);
  void DrawSkinImage(int32_t image, float x, float y, float width, float height, D3DCOLOR factor);
  void DrawThumbnail(Action* tile, bool content, const TileRect& zone, bool collapsed);
  void DrawLabel(float x, float y, const std::u16string& text, D3DCOLOR colour);
  bool IsSkinTransparentAt(int32_t image, float x, float y) const;

  // Editing (ScriptEditing.cpp): every change through an undo item while
  // recording is on.
  int32_t InsertText(const char16_t* text, int32_t length, bool redraw);
  int32_t DeleteRange(int32_t from, int32_t to, bool redraw);
  void DeleteSelection();
  void RefreshAfterUndo();
  void BeginUndo(UINT label);
  // Runs the item with recording off; 0 without running it while recording is off.
  HRESULT AddUndoItem(UndoRedoable::UndoRedoItem* item);
  void EndUndo();
  bool IsRecording() const { return recording_; }
  void SetRecording(bool on) { recording_ = on; }
  // Types one character over the selection as one undo step.
  void TypeCharacter(char16_t code);
  // UTF-8 bytes over the selection (the gap and the undo item sized by the
  // converted length); returns where the text starts.
  int32_t InsertAnsiText(const char* bytes, int32_t count, bool redraw);
  // The body of an HTML fragment as plain text over the selection
  // (ScriptHtml.cpp); the text length when the fragment gives no text.
  int32_t InsertHtmlText(const char16_t* html, int32_t length, bool redraw);

  // Clipboard (ScriptClipboard.cpp): the selection as CF_UNICODETEXT and
  // CF_TEXT; paste prefers CF_UNICODETEXT.
  void Copy();
  void Cut();
  void Paste();

  // Input method (ScriptInputMethod.cpp). Kinds: 0 other, 1 Traditional
  // Chinese, 2 Japanese, 3 Korean, 4 Simplified Chinese.
  static int32_t ImeKindOfLanguage(uint16_t language);
  void DetectImeKind();
  void UpdateImeWindow();
  void OnImeStartComposition();
  // False when the message is left to the default processing.
  bool OnImeComposition(uint32_t flags);
  void OnImeEndComposition();
  void CompleteComposition();
  int32_t ImeKind() const { return imeKind_; }
  uint32_t ImeProperty() const { return imeProperty_; }
  bool IsComposing() const { return composing_; }
  // The window the input method and the clipboard belong to.
  virtual HWND InputWindow() const { return window_; }

  // Search (ScriptSearch.cpp): flags bit 0 downwards, bit 1 whole word,
  // bit 2 match case; mode 2 replaces each match found by FindNext.
  bool Find(int32_t startIndex, std::u16string_view text, bool down, bool matchCase, bool wholeWord);
  bool FindNext();
  void SetSearch(std::u16string_view text, std::u16string_view replacement, uint32_t flags, int32_t mode);
  const std::u16string& SearchText() const { return searchText_; }
  const std::u16string& ReplaceText() const { return replaceText_; }
  uint32_t SearchFlags() const { return searchFlags_; }
  int32_t SearchMode() const { return searchMode_; }
  // Selection and navigation helpers of the window.
  int32_t FindWordStart(int32_t p) const;
  int32_t FindWordEnd(int32_t p) const;

  // Prints the whole script (ScriptPrinting.cpp): the default page setup,
  // the print dialog (its selection choice preset by the hint) and the
  // printout; failures show the system's message. The title is not printed.
  void PrintScript(bool selectionHint, const char16_t* documentName, const char16_t* title);

  // The line timings written into a property set (consumes the reference);
  // true when the script has no lines.
  bool ExportLineTimings(IQBPropertySet* set);

  // Recorded takes, rebuilt from the Devices set's "Take" entries.
  void RefreshTakes(IQBPropertySet* devices);
  const std::vector<TeleprompterTake>& Takes() const { return takes_; }
  void ClearTakes() { takes_.clear(); }

  // Layout.
  void SetLayout(float left, float top, float textAreaWidth, float viewHeight);
  void SetClientWidth(int32_t width) { clientWidth_ = width; }
  // The client width in use: the stored full-screen rectangle's while full screen.
  int32_t ClientWidthInUse() const { return fullScreen_ ? fullRect_.right - fullRect_.left : clientWidth_; }
  int32_t GetTextAreaRight() const { return ClientWidthInUse() - 250; }
  int32_t GetTileColumnX() const { return GetTextAreaRight() + 35; }
  float Left() const { return left_; }
  float Top() const { return top_; }
  float ViewHeight() const { return viewHeight_; }
  void SetMouseFactors(float fx, float fy) { factorX_ = fx, factorY_ = fy; }
  void ToModelPoint(float* x, float* y) const {
    *x *= factorX_;
    *y *= factorY_;
  }
  int32_t TitleLine1X() const { return titleLine1X_; }
  int32_t TitleLine2X() const { return titleLine2X_; }

  // Font.
  HRESULT SetScriptFont(const std::u16string& face, int32_t height, uint32_t flags);
  TeleprompterGlyphFont* ScriptFont() { return font_.get(); }
  TeleprompterGlyphFont* LabelFont() { return labelFont_.get(); }
  int32_t LineHeight() const { return font_ ? font_->LineHeight() : 0; }

  // Text.
  std::u16string_view Text() const { return {block_.data(), static_cast<size_t>(end_)}; }
  int32_t TextLength() const { return end_; }
  void SetTextEnd(int32_t newEnd);
  int32_t Capacity() const { return static_cast<int32_t>(block_.size()); }
  char16_t* Begin() { return block_.data(); }
  void ClearScript();
  // Replaces the selection with `text`, without undo (loading).
  void InsertText(std::u16string_view text, bool redraw);
  bool IsLoading() const { return loading_; }
  void SetLoading(bool on) { loading_ = on; }
  bool IsReadOnly() const { return readOnly_; }
  void SetReadOnly(bool on) { readOnly_ = on; }

  // Lines.
  const std::vector<int32_t>& LineIndex() const { return lines_; }
  int32_t FindLineEnd(int32_t lineStart);
  void RewrapFrom(int32_t charIndex);
  // After `removed` characters at `at` became `inserted` ones: the lines
  // from the one before the edit are wrapped again until they meet the old
  // index, whose rest moves by the difference. The index equals what
  // RewrapFrom(0) gives. `current`: the index matched the text before the edit.
  void RewrapEdit(int32_t at, int32_t removed, int32_t inserted, bool current);
  bool IsWrapCurrent() const { return wrapCurrent_; }
  int32_t LineFromChar(int32_t index) const;
  void PointFromChar(int32_t p, float* x, float* y);
  void GetCaretBottomPoint(float* x, float* y);
  int32_t CharFromPoint(float x, float y);
  // Width from the start of line `line` (index entry) up to `p`.
  float MeasureSpan(int32_t from, int32_t to);

  // Selection.
  int32_t Anchor() const { return anchor_; }
  int32_t Caret() const { return caret_; }
  void SetSelectionByIndex(int32_t anchor, int32_t caret);
  void SetCaretPhase(bool on);
  bool CaretPhase() const { return caretPhase_; }
  bool HasFocus() const { return focused_; }
  void OnFocusGained();
  void OnFocusLost();

  // Scrolling and height.
  float ScrollPosition() const { return scroll_; }
  void SetScrollPosition(float position, bool notify);
  void RefreshScrollRange();
  float GetTotalHeight();
  float GetScriptHeight() const;
  void ScrollCharIntoView(int32_t p);

  // Show time: milliseconds per script pixel from the process speed.
  static double MillisecondsPerPixel();
  static float TicksToPixels(int64_t ticks);
  static int64_t PixelsToTicks(float pixels);

  // Renderer: the device of the window, frames drawn into it.
  HRESULT CreateDevice(HWND window);
  HRESULT ResetDevice();
  HRESULT RenderFrame();
  HRESULT DrawScene();
  void SuspendRendering();
  void ResumeRendering();
  void ReleaseDevice();
  IDirect3DDevice9* Device() const { return device_; }
  D3DCOLOR GetTextColor() const { return reverse_ ? 0xFFFFFFFFu : 0xFF000000u; }
  D3DCOLOR GetOtherColor() const { return reverse_ ? 0xFF000000u : 0xFFFFFFFFu; }
  // Full screen (FullScreen.cpp): the window detached from its parent onto a
  // maximised top level without its scroll bar, and back. While full screen
  // the rectangle the window had before gives the layout and the back
  // buffer, which Direct3D stretches over the screen.
  void SetFullScreen(bool on);
  bool IsFullScreen() const { return fullScreen_; }
  const RECT& FullScreenRect() const { return fullRect_; }
  HWND SavedParent() const { return savedParent_; }
  // The window lays the teleprompter out again for the rectangle in use.
  virtual void UpdateLayout() {}
  float FactorX() const { return factorX_; }
  float FactorY() const { return factorY_; }
  UINT BackBufferWidth() const { return present_.BackBufferWidth; }
  UINT BackBufferHeight() const { return present_.BackBufferHeight; }
  // The back buffer as X8R8G8B8 rows (tools and tests).
  bool ReadBackBuffer(std::vector<uint32_t>* pixels, UINT* width, UINT* height);

  bool IsPal() const { return pal_; }
  void SetPal(bool on) { pal_ = on; }
  bool IsReverse() const { return reverse_; }
  void SetReverse(bool on) { reverse_ = on; }
  int32_t Refreshes() const { return refreshes_; }

 protected:
  int32_t refreshes_ = 0;

 private:
  friend class TeleprompterTextAccess;
  void RemoveTile(Action* tile, bool tellController);
  void Unlink(Action* tile);
  void DrawTiles(float width);
  void DrawDurations(Action* tile, float width);
  void DrawTileTimecode(Action* tile, float width);
  void DrawSkinLayer(float width);
  void SpriteStates();
  void DrawTitleLines();
  void CreateAtlases();
  int32_t ThumbSlot(int32_t atlas, Action* tile);
  void InsertDirect(const char16_t* text, int32_t length, bool redraw);
  void DeleteDirect(int32_t from, int32_t to, bool redraw);

  IQBTavCtrl* controller_ = nullptr;
  class SettingsListener : public QBPropertyNotification {
   public:
    explicit SettingsListener(CD3DTeleprompter& p) : p_(p) {}
    HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override;

   private:
    CD3DTeleprompter& p_;
  };
  std::unique_ptr<SettingsListener> listener_;
  IQBPropertySet *application_ = nullptr, *devices_ = nullptr, *timeline_ = nullptr;
  void ReadVideoType();
  Action* head_ = nullptr;
  Action* tail_ = nullptr;
  Action *hovered_ = nullptr, *current_ = nullptr, *startMarker_ = nullptr, *endMarker_ = nullptr;
  Action *trimming_ = nullptr, *trimHover_ = nullptr, *contentActive_ = nullptr;
  float tileTopMargin_ = 20;
  float draggedBottom_ = 0;
  float dragPointerY_ = 0;
  float textAreaWidth_ = 0;
  void UpdateTitleLines();
  int32_t removalDepth_ = 0;
  struct ThumbSlotEntry {
    Action* tile = nullptr;
    int32_t uses = 0;
    int32_t column = 0, row = 0;
  };
  std::vector<ThumbSlotEntry> thumbSlots_[2];
  int32_t atlasColumns_ = 0;
  float atlasU_ = 0, atlasV_ = 0;
  std::unique_ptr<QBQuadSprite> skin_[kSkinCount];
  std::unique_ptr<QBQuadSprite> atlas_[2];
  bool recording_ = true;
  int32_t imeKind_ = 0;
  uint32_t imeProperty_ = 0;
  bool composing_ = false;
  int32_t compositionLength_ = 0;
  std::u16string searchText_, replaceText_;
  uint32_t searchFlags_ = 0;
  int32_t searchMode_ = 0;
  std::vector<TeleprompterTake> takes_;
  std::vector<char16_t> block_;
  int32_t end_ = 0;
  int32_t anchor_ = 0, caret_ = 0;
  std::vector<int32_t> lines_{0};
  bool wrapCurrent_ = true;
  bool loading_ = false;
  bool readOnly_ = false;
  bool focused_ = false;
  bool caretPhase_ = true;
  bool pal_ = false;
  bool reverse_ = false;

  float left_ = 20, top_ = 59, viewHeight_ = 300;
  int32_t clientWidth_ = 640;
  int32_t titleLine1X_ = 0, titleLine2X_ = 0;
  float factorX_ = 1, factorY_ = 1;
  float scroll_ = 0;

  std::u16string face_;
  int32_t height_ = 22;
  uint32_t flags_ = 0;
  std::unique_ptr<TeleprompterGlyphFont> font_;
  std::unique_ptr<TeleprompterGlyphFont> labelFont_;
  IDirect3DDevice9* device_ = nullptr;
  D3DFORMAT format_ = D3DFMT_UNKNOWN;
  // The system-memory copy ReadBackBuffer reads through, kept between frames.
  IDirect3DSurface9* readBack_ = nullptr;

  IDirect3D9* d3d_ = nullptr;
  HWND window_ = nullptr;
  D3DPRESENT_PARAMETERS present_{};
  D3DFORMAT skinFormat_ = D3DFMT_UNKNOWN;
  bool created_ = false, ready_ = false, suspended_ = false;
  bool fullScreen_ = false;
  RECT fullRect_{0, 0, 0, 0};
  HWND savedParent_ = nullptr;
  void RefreshFullScreenRect();
  RECT clientRect_{0, 0, 0, 0};

  void DrawRulerLabels(float width);
  void DrawScript();
  D3DFORMAT ChooseGlyphFormat(D3DFORMAT display) const;
};

}  // namespace Quelbrook
