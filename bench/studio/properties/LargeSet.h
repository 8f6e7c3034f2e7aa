// The 100,000-entry set the benchmarks of the binary and XML forms share.
#pragma once

#include <string>

#include "studio/properties/PropertySet.h"
#include "studio/properties/StaticRegistrations.h"

// 1,000 child sets of 100 entries each (20 properties of 5 entries: integers,
// floats and short texts).
inline IQBPropertySet* MakeLargeSet() {
  RegisterAllStatics();
  QBAtom names[20];
  // The atoms are made once, ahead of the loops, so filling the set does no repeated name lookup.
  for (int p = 0; p < 20; ++p) names[p] = AtomFromName(("BenchField" + std::to_string(p)).c_str());
  QBAtom childAtom = AtomFromName("BenchChild");
  IQBPropertySet* root = nullptr;
  CreatePropertySet(&root);
  for (uint32_t c = 0; c < 1000; ++c) {
    IQBPropertySet* child = nullptr;
    CreatePropertySet(&child);
    for (int p = 0; p < 20; ++p) {
      for (uint32_t i = 0; i < 5; ++i) {
        // Each entry gets its own number from 0 to 99,999: child 2, property 3, index 4 gives 200
        // + 15 + 4 = 219.
        int32_t n = static_cast<int32_t>(c * 100 + static_cast<uint32_t>(p) * 5 + i);
        if (p % 3 == 0) {
          child->SetProp(QBATOM_INT32, i, names[p], &n, 4);
        } else if (p % 3 == 1) {
          float f = static_cast<float>(n) * 0.5f;
          child->SetProp(QBATOM_FLOAT32, i, names[p], &f, 4);
        } else {
          // The text has 6 to 12 characters. SetProp gets its size in bytes, two per character,
          // without the terminator.
          std::u16string text = u"value " + std::u16string(static_cast<size_t>(n % 7), u'x');
          child->SetProp(QBATOM_WCSTRING, i, names[p], text.data(), static_cast<uint32_t>(text.size() * 2));
        }
      }
    }
    root->SetProp(QBATOM_PROPERTYSET, c, childAtom, &child, sizeof(child));
    // Drops the creating reference, leaving the child to the root that now holds it.
    child->Release();
  }
  // The caller owns this reference and must release it.
  return root;
}
