// EBT_FieldGetWholeText: a text field's every paragraph, for hosts that keep
// and restore whole field texts (the field query stops at the first line).
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "titleengine/editor/CGEditor.h"
#include "titleengine/editor/EngineStartup.h"
#include "titleengine/editor/api/ZEBT.h"

namespace {

constexpr size_t kMaxUnits = 4999;

}  // namespace

int32_t EBT_FieldGetWholeText(uint32_t index, uint16_t* text, uint32_t capacity, uint32_t* length) {
  std::lock_guard<std::recursive_mutex> hold(Engine_ApiLock());
  if (text && capacity != 0) text[0] = 0;
  if (length) *length = 0;
  CGEditor* e = Engine_Editor();
  if (!e) return -1;
  const std::vector<int32_t> fields = e->ListTextFields();
  if (index >= fields.size()) return -1;
  CGLayer* layer = e->Layer(fields[index]);
  if (!layer) return -1;
  std::u16string units;
  auto* p = layer->lists[0].First();
  while (p && p->item->Length() == 0) p = p->next;
  bool first = true;
  for (; p && units.size() < kMaxUnits; p = p->next) {
    if (!first) units.push_back(u'\n');
    first = false;
    for (auto* c = p->item->chars.First(); c && units.size() < kMaxUnits; c = c->next) {
      const char16_t code = static_cast<char16_t>(c->item->code);
      if (code == u'\r') {
        // CR LF and a lone CR are one line break.
        if (c->next && c->next->item->code == u'\n') continue;
        units.push_back(u'\n');
      } else {
        units.push_back(code);
      }
    }
  }
  // Empty paragraphs after the last text are no part of it.
  while (!units.empty() && units.back() == u'\n') units.pop_back();
  // A field whose text starts with "~" reads as empty, as in the field query.
  if (!units.empty() && units[0] == u'~') units.clear();
  if (length) *length = static_cast<uint32_t>(units.size());
  if (text && capacity != 0) {
    const size_t n = std::min<size_t>(units.size(), capacity - 1);
    for (size_t i = 0; i < n; ++i) text[i] = units[i];
    text[n] = 0;
  }
  return 0;
}
