/*
 * Collects table cells in sorted sections and writes them out in order through a QBHtmlGen.
 * AddCell files a cell under its section, row and column, and Write walks the sections, with
 * WriteRows starting a new row wherever the row number changes. A cell belongs to either a section
 * or the reuse list m_free; Clear and replacement move it to the latter, and the destructor
 * deletes it from there.
 */
#include "studio/core/HtmlTableGen.h"

#include <new>

void QBHtmlTableGen::QBHtmlCell::Reset() {
  column = row = -1;
  text.Empty();
  attributes.Empty();
}

int32_t QBHtmlTableGen::QBHtmlCell::Compare(const moBase* other) const {
  const auto* cell = static_cast<const QBHtmlCell*>(other);
  const auto key = [](const QBHtmlCell* c) {
    // Row in the high half and column in the low half make one comparison enough: row 2, column 3
    // gives 0x0000000200000003. A row of -1 becomes 0xFFFFFFFF and sorts last.
    return (static_cast<uint64_t>(static_cast<uint32_t>(c->row)) << 32) | static_cast<uint32_t>(c->column);
  };
  const uint64_t a = key(this);
  const uint64_t b = key(cell);
  return a < b ? -1 : (a > b ? 1 : 0);
}

QBHtmlTableGen::QBHtmlTableGen() = default;

QBHtmlTableGen::~QBHtmlTableGen() {
  // Moves the cells of the sections to m_free, so the one loop below deletes them all.
  Clear();
  for (moBase* cell : m_free) delete cell;
  m_free.RemoveAll();
}

moSortedList* QBHtmlTableGen::GetSection(int32_t index) {
  if (index < 0 || index >= m_sectionCount) return nullptr;
  return &m_sections[index];
}

QBHtmlTableGen::QBHtmlCell* QBHtmlTableGen::AddCell(int32_t column, int32_t row, const WCHAR* text,
                                                    const WCHAR* attributes, int32_t section) {
  moSortedList* list = GetSection(section);
  if (!list) return nullptr;
  QBHtmlCell* cell = nullptr;
  try {
    if (m_free.GetCount() > 0) {
      cell = static_cast<QBHtmlCell*>(m_free.GetAt(m_free.GetCount() - 1));
      // Taken off the reuse list before it is filled, so the delete in the catch block cannot
      // leave a dangling pointer there.
      m_free.RemoveAt(m_free.GetCount() - 1);
      // Needed because attributes are set below only when given; a recycled cell would otherwise
      // keep its old ones.
      cell->Reset();
    } else {
      cell = new QBHtmlCell;
    }
    cell->column = column;
    cell->row = row;
    cell->text = text ? text : u"";
    if (attributes) cell->attributes = attributes;
    // Find goes by row and column, so a hit is the cell being replaced; it is kept for reuse.
    const int32_t at = list->Find(cell);
    if (at >= 0) {
      m_free.Add(list->GetAt(static_cast<uint32_t>(at)));
      list->RemoveAt(static_cast<uint32_t>(at));
    }
    list->Add(cell);
  } catch (...) {
    delete cell;
    return nullptr;
  }
  return cell;
}

void QBHtmlTableGen::Clear() {
  for (moSortedList& section : m_sections) {
    for (moBase* cell : section) m_free.Add(cell);
    section.RemoveAll();
  }
}

HRESULT QBHtmlTableGen::WriteRows(QBHtmlGen& writer, moSortedList& cells) {
  int32_t row = 0;
  bool open = false;
  for (moBase* element : cells) {
    const auto* cell = static_cast<const QBHtmlCell*>(element);
    HRESULT hr = S_OK;
    // Relies on the sorted order. Gaps are not filled: cells in rows 0 and 5 give two adjacent
    // rows.
    if (!open || cell->row != row) {
      if (open) hr = writer.RowEnd();
      if (SUCCEEDED(hr)) hr = writer.RowStart();
      if (FAILED(hr)) return hr;
      open = true;
      row = cell->row;
    }
    hr = writer.Cell(cell->text, cell->attributes);
    // Cell leaves a cell with empty text open, so it is ended here; for other cells this writes
    // nothing.
    if (SUCCEEDED(hr)) hr = writer.CellEnd();
    if (FAILED(hr)) return hr;
  }
  // The section's end tag does not close rows, so the last one must be ended here.
  return open ? writer.RowEnd() : S_OK;
}

HRESULT QBHtmlTableGen::Write(QBHtmlGen& writer) {
  if (m_sections[kBody].GetCount() == 0) return S_OK;
  HRESULT hr = writer.TableStart(m_border, m_tableAttributes);
  using StartFn = HRESULT (QBHtmlGen::*)(const WCHAR*);
  using EndFn = HRESULT (QBHtmlGen::*)();
  // Indexed by Section, so both tables must keep its order: head, foot, body. HTML 4 wants the
  // foot before the body.
  static constexpr StartFn kStart[3] = {&QBHtmlGen::TheadStart, &QBHtmlGen::TfootStart, &QBHtmlGen::TbodyStart};
  static constexpr EndFn kEnd[3] = {&QBHtmlGen::TheadEnd, &QBHtmlGen::TfootEnd, &QBHtmlGen::TbodyEnd};
  for (int32_t i = 0; i < m_sectionCount && SUCCEEDED(hr); ++i) {
    if (m_sections[i].GetCount() == 0) continue;
    hr = (writer.*kStart[i])(nullptr);
    if (SUCCEEDED(hr)) hr = WriteRows(writer, m_sections[i]);
    if (SUCCEEDED(hr)) hr = (writer.*kEnd[i])();
  }
  return writer.TableEnd();
}
