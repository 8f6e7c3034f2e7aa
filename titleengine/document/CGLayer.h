// CGLayer: one layer of a title page: the text flow (list 0, where the text
// cursor lives) and the graphic objects (list 1, one per paragraph on a
// fixed line), the text cursor and selection, the layout that turns them
// into positioned render items and the render of those items. Made by the
// editor with its host and reset at once (one empty paragraph in each list).
// Editor thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "titleengine/document/CGLayerHost.h"
#include "titleengine/document/CGParagraph.h"
#include "titleengine/graphics/CGBitmap.h"
#include "titleengine/graphics/CGList.h"
#include "titleengine/graphics/CGQuad.h"

class CGLayer {
 public:
  explicit CGLayer(CGLayerHost* host, const double pageMargins[4] = nullptr);
  ~CGLayer();
  CGLayer(const CGLayer&) = delete;
  CGLayer& operator=(const CGLayer&) = delete;

  // Text flow.
  void Reset();
  CGParagraph* AppendParagraph(int32_t k);
  CGParagraph* GetParagraph(int32_t k, int32_t n);
  int32_t GetParagraphLength(int32_t k, int32_t n);
  // Takes the record; false (and the record deleted) when the cursor has no paragraph.
  bool InsertChar(CGChar* c);
  void SplitParagraph();
  int JoinNextParagraph();
  void StartParagraphAt(double x, double y);
  void TruncateAtCursor(int32_t k);
  int32_t GetFirstMarkedLine(int32_t k);
  void ClearText();
  void ClearGraphics();
  // At most n - 2 codes of list 0 (one when n is 2), then a 0.
  void GetText(int32_t n, char16_t* buffer);
  void SetCharOffsets(double dx, double dy);
  void ResetCharOffsets();
  void RefreshContentFlags(int32_t k);
  int32_t CountChars();

  // Cursor.
  void SetCursor(int32_t k, int32_t n, int32_t o);
  void SetCursorToPos(int32_t k, int32_t p);
  void MoveCursor(int32_t count);
  int32_t GetCursorAbsPos(int32_t k);
  int32_t AbsolutePosition(int32_t k, int32_t n, int32_t o);
  void GetCharsAtCursor(CGChar** before, CGChar** at);
  CGLine* GetCursorLine(int32_t k, int32_t* lineIndex, int32_t* length, int32_t* atEnd);
  void ComputeCaretQuad(CGQuad* quad, CGQuad* viewQuad);
  void CursorToStart();
  void CursorToEnd();
  void CursorToLineStart();
  void CursorToLineEnd();
  // The cursor's line and its neighbours in list `curList` (indices -1 and
  // paragraphs null where absent).
  struct CursorLineInfo {
    int32_t prevParagraph = -1, prevStart = -1, prevEnd = -1;
    int32_t paragraph = -1, start = -1, end = -1, offsetInLine = -1;
    int32_t nextParagraph = -1, nextStart = -1, nextEnd = -1;
    CGParagraph *current = nullptr, *before = nullptr, *after = nullptr;
  };
  CursorLineInfo GetCursorLineInfo();

  // Selection.
  void SelectAll();
  void DeselectAll();
  void SetSelectionRange(int32_t k, int32_t p, int32_t n, int32_t v);
  void ToggleSelectAt(int32_t k, int32_t p);
  // Selected positions of list k; the first and last of them (-1 when none),
  // the cursor's absolute position and the list's number of positions.
  int32_t CountSelected(int32_t k, int32_t* first = nullptr, int32_t* last = nullptr, int32_t* cursor = nullptr,
                        int32_t* positions = nullptr);
  void SelectInQuad(int32_t k, const CGQuad& quad, int32_t v);
  void ToggleSelectInQuad(int32_t k, const CGQuad& quad);
  int32_t IndexOfChar(int32_t k, const CGChar* c, int32_t* found);
  void CursorAfterLastSelected();
  int32_t ComputeSelectionBounds(CGQuad* quad);
  void UpdateSelectionBounds();
  void UpdateLineSelectionFlags();
  void JustifySelectedLines(int32_t j);
  void DeleteSelected();
  int32_t PriorityForNewObject(double w, double h);
  void GetPriorityRange(int32_t* lo, int32_t* hi, int32_t* below, int32_t* above);
  void SetSelectedPriority(int32_t p);
  void ShiftSelectedPriority(int32_t d);
  void MoveSelected(double dx, double dy);
  void ResizeSelected(const CGQuad& from, const CGQuad& to);

  // Hit tests in page units.
  int32_t HitTestKind(const CGQuad& quad);
  CGChar* CharAtPoint(int32_t k, double x, double y, int32_t* hit, int32_t* leading);
  CGChar* NearestChar(int32_t k, double x, double y, int32_t* hit, int32_t* leading, int32_t* near);

  // Layout and render.
  void Layout();
  void Render(double x, double y, double w, double h, CGBitmap* target);
  // Collects the characters whose value under `flags` is not 0 (flag 2: the
  // box meets the region by the corner-or-centre test).
  void CollectChars(int32_t flags, double x, double y, double w, double h);
  void RenderCollected(CGBitmap* target);
  void GetCharExtents(double* minX, double* minY, double* maxX, double* maxY);
  static int PointInRect(double x, double y, const double r[4]);
  static int RectCornersInside(const double a[4], const double b[4]);
  static int RectsOverlap(const double a[4], const double b[4]);

  CGLayerHost* host;
  CGList<CGParagraph> lists[2];
  int32_t visible = 1;
  int32_t isField = 0;
  int32_t curList = 0;
  int32_t parIndex[2] = {}, offset[2] = {}, absPos[2] = {};
  double margins[4] = {100, 900, 100, 900};  // top, bottom, left, right
  double verticalOffset = 0;
  int32_t planeOffsetSet[2] = {};
  double planeOffset[2] = {};
  std::vector<CGChar*> hitChars;
  int32_t bigFirstLine = 0;
  double listShift[2] = {}, lastListShift[2] = {};
  int32_t verticalJustify = 0;
  int32_t wordWrap = 1;
  CGQuad selectionQuad{};
  int32_t selectionActive = 0;
  int32_t firstSelectedKind = 0, selectedCount = 0;
  CGChar* firstSelected = nullptr;
  int32_t caretOnLeft = 0;
  int32_t fieldOffsetSet = 0;
  double fieldOffsetX = 0, fieldOffsetY = 0;
  TitleStyle* defaultTextFieldStyle = nullptr;
  char fieldIdName[136] = "Field Id Name";
  int32_t serial = 0;
  // The editor's name for the layer across page snapshots (0: none yet);
  // inserted and removed layers do not change it.
  int32_t editorId = 0;

 private:
  void LayoutList(int32_t k);
  void RenderItems(const std::vector<CGChar*>& chars, CGBitmap* target);
};
