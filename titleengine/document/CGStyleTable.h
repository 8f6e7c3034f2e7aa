// CGStyleTable: the editor's table of distinct styles. The first entry is
// the default style (all attributes zero) made with the table; FindOrAdd
// gives the entry equal byte for byte to a block, adding a normalised copy
// (with a history snapshot of its block) when none is. Styles live until
// Clear or the table's end; characters only point at them. Editor thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "titleengine/document/TitleStyle.h"
#include "titleengine/graphics/CGList.h"

template <>
struct CGListTraits<TitleStyle> {
  static void SetSerial(TitleStyle*, int32_t) {}
  static void DestroyItem(TitleStyle* item) { delete item; }
  static constexpr bool kAppendFirst = false;
};

// The page view's scales the table's styles measure their extension with.
struct CGViewScales {
  double x = 1, y = 1;
};

class CGStyleTable {
 public:
  explicit CGStyleTable(const CGViewScales* scales = nullptr);
  ~CGStyleTable();
  CGStyleTable(const CGStyleTable&) = delete;
  CGStyleTable& operator=(const CGStyleTable&) = delete;

  void Clear();
  // Appends without comparing; the table owns the style.
  void Append(TitleStyle* style);
  // The position of the table style equal to `block`; *result that style.
  int32_t FindOrAdd(const CGStyleAttrs& block, TitleStyle** result);
  int32_t FindOrAdd(const TitleStyle* style, TitleStyle** result) { return FindOrAdd(style->attrs, result); }
  // The block of history snapshot n; null outside the history.
  const CGStyleAttrs* GetAttrsAt(int32_t n) const;
  int32_t Count() const { return styles_.Count(); }
  int32_t AddedCount() const { return addedCount_; }
  TitleStyle* At(int32_t n) { return styles_.ItemAt(n); }

 private:
  CGList<TitleStyle> styles_;
  const CGViewScales* scales_;
  int32_t addedCount_ = 0;
  std::vector<std::unique_ptr<CGStyleAttrs>> history_;
};
