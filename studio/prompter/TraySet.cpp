/*
 * Turns a copied tray set into action sets with paste positions. ReadTraySet copies the XML bytes
 * into a global memory block, reads them through a stream into a new property set and passes that
 * to TraySetEntries, which computes the positions. The outer set is released at the end, so the
 * entries stand on their own references.
 */
#include "studio/prompter/TraySet.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/win32/GlobalMemory.h"
#include "studio/core/MemoryFile.h"
#include "studio/core/MyStream.h"
#include "studio/properties/Atom.h"
#include "studio/properties/PropertySet.h"
#include "studio/properties/PropertySetFile.h"

namespace Quelbrook {
namespace {

constexpr float kPasteLift = 35;

}  // namespace

void TraySetEntries(IQBPropertySet* set, float y, std::vector<TraySetEntry>* out) {
  if (!set) return;
  const QBAtom action = AtomFromName("Action"), offsetAtom = AtomFromName("ActionOffset");
  int32_t count = 0, type = 0;
  float offset = 0;
  uint32_t size = sizeof(count);
  if (set->GetProp(&type, 0, AtomFromName("Count"), &count, &size) != 0 || type != QBATOM_INT32) count = 0;
  // GetProp takes the buffer size in and may change it, so it is set anew before each call.
  size = sizeof(offset);
  if (set->GetProp(&type, 0, AtomFromName("Offset"), &offset, &size) != 0 || type != QBATOM_FLOAT32 ||
      !std::isfinite(offset))
    offset = 0;
  uint32_t present = 0;
  size = sizeof(present);
  if (set->GetProp(nullptr, 0, action, &present, &size) != 0) present = 0;
  // With 3 actions present, a "Count" of 500 becomes 3 and one of -2 becomes 0.
  count = std::clamp<int32_t>(count, 0, static_cast<int32_t>(std::min<uint32_t>(present, 1u << 20)));
  for (int32_t i = count - 1; i >= 0; --i) {
    IQBPropertySet* child = nullptr;
    float at = 0;
    size = sizeof(child);
    if (set->GetProp(&type, static_cast<uint32_t>(i), action, &child, &size) != 0 || type != QBATOM_PROPERTYSET ||
        size != sizeof(child) || !child)
      continue;
    size = sizeof(at);
    // The sum is tested as well, since finite floats can add up to infinity.
    if (set->GetProp(&type, static_cast<uint32_t>(i), offsetAtom, &at, &size) == 0 && type == QBATOM_FLOAT32 &&
        std::isfinite(at) && std::isfinite(at - offset + y - kPasteLift)) {
      // With an entry offset of 100, a set offset of 40 and y 200, the entry lands at 225. The
      // child's reference passes to `out`.
      out->push_back({child, at - offset + y - kPasteLift});
    } else {
      child->Release();
    }
  }
}

HRESULT ReadTraySet(const std::string& xml, float y, std::vector<TraySetEntry>* out) {
  IQBPropertySet* set = nullptr;
  if (CreatePropertySet(&set) != 0 || !set) return E_OUTOFMEMORY;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, xml.size());
  HRESULT hr = E_OUTOFMEMORY;
  if (block) {
    if (void* p = GlobalLock(block)) {
      if (!xml.empty()) std::memcpy(p, xml.data(), xml.size());
      GlobalUnlock(block);
    }
    auto* memory = new (std::nothrow) MemoryFile(block, FILE_MODE_READONLY);
    MyStream* stream = MyStream::Create(memory);
    if (stream) {
      hr = ReadPropertySetXml(stream, set);
      stream->Release();
    }
  }
  if (SUCCEEDED(hr)) TraySetEntries(set, y, out);
  set->Release();
  return hr;
}

}  // namespace Quelbrook
