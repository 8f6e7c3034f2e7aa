// CGEditor: the title engine's editor: the open page (its geometry in page
// units, layers, styles and the defaults new text and objects take), the
// nine default styles and character templates, the text-input locale, and
// the views the page is laid out for and rendered into. Made with a page
// size; the page always holds the hidden layer 0 and user layers from 1.
// Caller's thread only (callers serialise access).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "titleengine/document/CGAttrChange.h"
#include "titleengine/document/CGLayer.h"
#include "titleengine/document/CGLayerHost.h"
#include "titleengine/document/CGLineShaper.h"
#include "titleengine/document/CGStyleTable.h"
#include "titleengine/graphics/CGBitmap.h"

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

  // Layers.
  CGLayer* AddLayer();
  int SetCurrentLayer(int32_t index, int32_t list, int32_t paragraph, int32_t offset);
  CGLayer* CurrentLayer() { return currentLayer_; }
  CGLayer* Layer(int32_t index) { return layers_.ItemAt(index); }
  int32_t LayerCount() const { return layers_.Count(); }
  int32_t CurrentLayerIndex() const { return currentLayerIndex_; }

  // Styles.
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
  int PageHasTransparency();
  const double* ContentExtents() const { return contentExtents_; }

  // Typing, objects and lines.
  CGChar* InsertCharAtCursor(uint16_t code);
  void InsertParagraphBreak();
  void DeleteKey();
  CGChar* AddBoxObject(double width, double height, double x, double y, double roundness, int32_t priority,
                       bool newParagraph);
  CGChar* AddPictureObject(const char* name, double width, double height, double x, double y, int32_t priority,
                           int32_t excludeAlpha, int32_t useBlackTrim, int32_t invertAlpha, bool newParagraph);
  void JustifyLayer(int32_t justification);
  void SetVerticalJustify(int32_t mode);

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

 private:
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
  CGLayer* currentLayer_ = nullptr;
  int32_t currentLayerIndex_ = 0, currentList_ = 0;
  CGEditorView views_[kEditorViews];
  int32_t currentView_ = 0;
  double contentExtents_[4] = {999999, 999999, -999999, -999999};
  struct SavedCursor {
    int32_t layer, list, cursorList, paragraph, offset;
  } saved_{};
};
