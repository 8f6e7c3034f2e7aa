// QBHtmlTableGen: collects the cells of an HTML table in three sections (head,
// foot, body), in any order, and writes the finished table through a
// QBHtmlGen. Cells are recycled through a reuse list until the table is
// destroyed. Cell text and attributes are markup: callers escape user text.
#pragma once

#include "studio/core/HtmlGen.h"
#include "studio/core/MoList.h"
#include "studio/core/String.h"

class QBHtmlTableGen {
 public:
  enum Section : int32_t { kHead = 0, kFoot = 1, kBody = 2 };

  class QBHtmlCell : public moBase {
   public:
    void Reset();
    // By row, then by column, both unsigned.
    int32_t Compare(const moBase* other) const override;

    int32_t column = -1;
    int32_t row = -1;
    Quelbrook::String text;
    Quelbrook::String attributes;
  };

  QBHtmlTableGen();
  virtual ~QBHtmlTableGen();
  QBHtmlTableGen(const QBHtmlTableGen&) = delete;
  QBHtmlTableGen& operator=(const QBHtmlTableGen&) = delete;

  // Replaces a cell at the same place; null when no cell can be had (also for
  // a section out of range).
  QBHtmlCell* AddCell(int32_t column, int32_t row, const WCHAR* text, const WCHAR* attributes, int32_t section);
  void SetTableAttributes(const WCHAR* text) { m_tableAttributes = text; }
  moSortedList* GetSection(int32_t index);
  void Clear();
  // Nothing (0) without body cells; else the result of the table end tag, or
  // of the first failed write.
  HRESULT Write(QBHtmlGen& writer);

 private:
  HRESULT WriteRows(QBHtmlGen& writer, moSortedList& cells);

  moList m_free;
  moSortedList m_sections[3];
  int32_t m_border = 0;
  int32_t m_sectionCount = 3;
  Quelbrook::String m_tableAttributes;
};
