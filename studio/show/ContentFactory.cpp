/*
 * Turns a content type and its stored property set into a content object. Kinds register a creator
 * per type in a mutex-guarded table, and creation looks the type up there, falling back to a
 * stored content when the entry is empty. Cameras and input clones bypass the table and go through
 * the host's active camera. Registering a kind later therefore affects only contents created
 * afterwards.
 */
#include "studio/show/ContentFactory.h"

#include <array>
#include <mutex>

#include "studio/properties/Atom.h"
#include "studio/show/BindChecks.h"
#include "studio/show/Content.h"
#include "studio/show/ShowAtom.h"
#include "studio/show/ShowHost.h"
#include "studio/show/StoredContent.h"

namespace {

constexpr int32_t kMaxType = 64;

CQBContent* CreateStored(IQBShowHost* host, IQBPropertySet* set, int32_t type) {
  return new CQBContentStored(host, set, type);
}

bool FactoryType(int32_t t) {
  return contenttype::IsVideo(t) || contenttype::IsImage(t) || contenttype::IsAudio(t) || contenttype::IsOle(t) ||
         t == contenttype::kAnimatedTitle;
}

struct KindTable {
  std::mutex lock;
  std::array<ContentKindCreator, kMaxType> creators{};
};

// A function-local static is built on first use, so registration works even during static
// initialisation of other units.
KindTable& Kinds() {
  static KindTable table;
  return table;
}

}  // namespace

int32_t StoredContentType(IQBPropertySet* set) {
  int32_t value = 0;
  return showbind::ReadInt32(set, ShowAtom<"ContentType">(), 0, &value) ? value : 0;
}

bool ContentFactory::Serves(int32_t type) { return FactoryType(type); }

bool ContentFactory::RegisterKind(int32_t type, ContentKindCreator creator) {
  if (!FactoryType(type) || !creator) return false;
  KindTable& table = Kinds();
  std::lock_guard<std::mutex> guard(table.lock);
  table.creators[type] = creator;
  return true;
}

HRESULT ContentFactory::CreateContent(IQBShowHost* host, IQBPropertySet* set, int32_t type, CQBContent** out) {
  if (out) *out = nullptr;
  // Type 0 means the set decides; if that has no type either, 0 goes on through the checks below.
  if (type == 0) type = StoredContentType(set);
  if (type == contenttype::kCamera) {
    int32_t id = -1;
    if (showbind::ReadInt32(set, ShowAtom<"ID">(), 0, &id) && host && out) {
      *out = host->GetActiveCamera(id);
    }
    return 0;
  }
  if (type == contenttype::kInputClone) {
    // A clone of the input's active camera; nothing without one.
    int32_t id = -1;
    CQBContent* camera = nullptr;
    if (out && host && showbind::ReadInt32(set, ShowAtom<"ID">(), 0, &id)) camera = host->GetActiveCamera(id);
    return camera ? camera->CreateClone(out) : 0;
  }
  if (!FactoryType(type) || !out) return 0;
  ContentKindCreator creator;
  {
    // The lock covers only the table lookup. The creator runs after it is released, so a creator
    // may itself use the factory without deadlocking on this mutex.
    KindTable& table = Kinds();
    std::lock_guard<std::mutex> guard(table.lock);
    creator = table.creators[type];
  }
  if (!creator) creator = CreateStored;
  try {
    *out = creator(host, set, type);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return 0;
}
