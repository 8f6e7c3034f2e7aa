// Random UTF-16 script text through loading, wrapping, the point mapping,
// edits with their undo items, the line-timing export, take entries and a
// text batch without a device.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>

#include "studio/core/Undo.h"
#include "studio/properties/Atom.h"
#include "studio/properties/PropertySet.h"
#include "studio/prompter/D3DTeleprompter.h"
#include "studio/prompter/ScriptLoad.h"

// fontconfig keeps its configuration for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

// One prompter serves every input, so each run begins by replacing its text through
// SetTeleprompterText. The line index and point mapping are checked on that fresh text, then
// edits, undo, export and takes run on whatever the earlier steps left.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using Quelbrook::CD3DTeleprompter;
  static CD3DTeleprompter* prompter = new CD3DTeleprompter;  // fonts built once
  if (size < 4) return 0;
  const int32_t height = 6 + data[0] % 60;
  const uint32_t flags = data[1] & 3;
  const uint16_t probe = static_cast<uint16_t>(data[2] | data[3] << 8);
  std::u16string text((size - 4) / 2, u'\0');
  std::memcpy(text.data(), data + 4, text.size() * 2);
  Quelbrook::SetTeleprompterText(*prompter, &text, height, u"Arial", flags);
  CD3DTeleprompter& p = *prompter;
  const auto& lines = p.LineIndex();
  if (lines.empty() || lines.front() != 0) __builtin_trap();
  // Line starts must rise strictly, so no two lines share one; a start equal to TextLength passes.
  for (size_t k = 1; k < lines.size(); ++k)
    if (lines[k] <= lines[k - 1] || lines[k] > p.TextLength()) __builtin_trap();
  const int32_t n = p.TextLength();
  // The step keeps this to at most 64 points however long the text is: n = 640 gives a step of 11
  // and 59 points.
  for (int32_t i = 0; i <= n; i += 1 + n / 64) {
    float x = 0, y = 0;
    p.PointFromChar(i, &x, &y);
    // Only the range of the answer is checked, not that it comes back to i.
    const int32_t back = p.CharFromPoint(x + 0.25f, y + 1);
    if (back < 0 || back > n) __builtin_trap();
  }
  p.CharFromPoint(static_cast<float>(probe % 500) - 50, static_cast<float>(probe) - 1000);
  // Both ends stay in 0 to n but may come in either order: n = 10 and probe = 7 give 7 and 3.
  p.SetSelectionByIndex(probe % (n + 1), n - probe % (n + 1));
  p.InsertText(text.substr(0, text.size() / 3), true);
  p.SetScrollPosition(static_cast<float>(probe) * 3, true);
  p.RewrapFrom(probe);
  p.TypeCharacter(static_cast<char16_t>(probe));
  // Here n is still the length from before InsertText and TypeCharacter, not the present one.
  p.DeleteRange(probe % (n + 1), n, true);
  TAVISHUTILS::UndoRedoMgr::Get()->Undo();
  TAVISHUTILS::UndoRedoMgr::Get()->Redo();
  IQBPropertySet* set = nullptr;
  if (CreatePropertySet(&set) == 0 && set) {
    set->AddRef();
    p.ExportLineTimings(set);
    // Take entries of any length: only 40-byte blocks count.
    const uint32_t bytes = std::min<uint32_t>(static_cast<uint32_t>(size - 4), 40 + data[2] % 8);
    set->SetProp(QBATOM_DATA, 0, AtomFromName("Take"), data + 4, bytes);
    set->SetProp(QBATOM_DATA, 1, AtomFromName("Take"), data + 4, std::min<uint32_t>(static_cast<uint32_t>(size - 4), 40));
    p.RefreshTakes(set);
    set->Release();
  }
  // The undo manager outlives this call, as the prompter does, so its items are dropped before the
  // next input.
  TAVISHUTILS::UndoRedoMgr::Get()->Reset();
  SIZE size2{};
  float pen = 0;
  if (p.ScriptFont()) p.ScriptFont()->MeasureText(&pen, p.Text().data(), p.TextLength(), &size2);
  return 0;
}
