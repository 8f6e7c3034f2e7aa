/*
 * Turns names into atoms and atoms into names through two per-thread tables of 512 slots, so a hit
 * takes no lock. A lookup picks a single slot by hash or by id; on a mismatch it asks the atom
 * table and, when that succeeds, overwrites the slot.
 */
#include "studio/properties/AtomNameCache.h"

#include <cstring>
#include <memory>
#include <string>

#include "studio/properties/Atom.h"

namespace atomcache {

namespace {

constexpr size_t kSlots = 512;  // a power of two

struct Slot {
  int32_t atom = 0;  // 0: empty
  uint32_t length = 0;
  char name[QBATOM_NAME_BUFFER];
};

struct Caches {
  Slot byAtom[kSlots];
  Slot byName[kSlots];
};

Caches& Mine() {
  thread_local std::unique_ptr<Caches> caches(new Caches);
  return *caches;
}

size_t HashBytes(const char* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 1099511628211ull;
  return static_cast<size_t>(h ^ (h >> 29));
}

}  // namespace

int32_t AtomOf(const char* name, size_t length) {
  if (length > static_cast<size_t>(QBATOM_MAX_NAME)) {
    std::string text(name, length);
    return AtomFromName(text.c_str());
  }
  Slot& slot = Mine().byName[HashBytes(name, length) & (kSlots - 1)];
  // Bytes are compared as spelled, so "width" and "WIDTH" are separate keys here although both
  // fold to one atom.
  if (slot.atom > 0 && slot.length == length && std::memcmp(slot.name, name, length) == 0) return slot.atom;
  char text[QBATOM_NAME_BUFFER];
  std::memcpy(text, name, length);
  text[length] = 0;
  int32_t atom = AtomFromName(text);
  if (atom <= 0) return atom;
  slot.atom = atom;
  slot.length = static_cast<uint32_t>(length);
  std::memcpy(slot.name, name, length);
  return atom;
}

const char* NameOf(int32_t atom, uint32_t* length) {
  if (atom <= 0) return nullptr;
  // Atoms 300 and 812 share slot 300, so looking up one evicts the other.
  Slot& slot = Mine().byAtom[static_cast<uint32_t>(atom) & (kSlots - 1)];
  if (slot.atom != atom) {
    if (NameFromAtom(atom, slot.name) <= 0) {
      slot.atom = 0;
      return nullptr;
    }
    slot.atom = atom;
    slot.length = static_cast<uint32_t>(std::strlen(slot.name));
  }
  *length = slot.length;
  return slot.name;
}

}  // namespace atomcache
