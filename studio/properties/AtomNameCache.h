// Per-thread caches in front of the atom table for the binary form, which
// turns the same few names into atoms (and back) once per block. Atoms are
// never removed, so a cached pair stays true for the life of the process.
#pragma once

#include <cstddef>
#include <cstdint>

namespace atomcache {

// The atom of the `length` bytes at `name` (not terminated), as AtomFromName
// gives for them; results below 1 are passed on and not kept.
int32_t AtomOf(const char* name, size_t length);

// The name of `atom` (as NameFromAtom writes it) and its length in *length;
// null for atoms without a name. The text stays valid until the calling
// thread's next call.
const char* NameOf(int32_t atom, uint32_t* length);

}  // namespace atomcache
