// The content factory: builds the content a stored "Content" set names.
// Each ContentType is served by the kind registered for it; until a kind
// registers, a stored content (keeps its set, plays nothing) serves every
// type the factory knows. A camera input (10) is the host's active camera
// itself, a clone (17) nothing without one; unknown types give nothing.
#pragma once

#include <cstdint>

#include "studio/properties/PropertySet.h"

class CQBContent;
class IQBShowHost;

// Builds a content of `type` over `set` (the content holds its own reference).
using ContentKindCreator = CQBContent* (*)(IQBShowHost* host, IQBPropertySet* set, int32_t type);

class ContentFactory {
 public:
  // Installs the kind of a ContentType; false for a type the factory does not serve.
  static bool RegisterKind(int32_t type, ContentKindCreator creator);
  // Whether the factory builds contents of `type` from a set.
  static bool Serves(int32_t type);
  // type 0 reads "ContentType" from the set. *out is the new content (owned
  // by the caller), or the host's camera for type 10 (not owned), or null.
  // The result is 0 also when nothing is built.
  static HRESULT CreateContent(IQBShowHost* host, IQBPropertySet* set, int32_t type, CQBContent** out);
};

// "ContentType" of a set, 0 when absent or not a 32-bit value.
int32_t StoredContentType(IQBPropertySet* set);
