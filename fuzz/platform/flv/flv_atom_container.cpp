// QT atom containers from outside: validated, then walked and written back.
#include <cstddef>
#include <cstdint>

#include "platform/flv/AtomContainer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plv::flv::AtomContainer container;
  if (!container.Parse(data, size)) return 0;
  const plv::flv::Atom& root = container.root();
  for (const plv::flv::Atom& child : root.children) {
    // Looks inside the child for an atom of the child's own type and passes the result on
    // unchecked, found or not.
    plv::flv::Atom::U32(child.Child(child.type));
    plv::flv::Atom::Text(&child);
  }
  plv::flv::AtomContainer again;
  const auto bytes = container.Serialize();
  // Whatever Parse accepted must still parse once written back; the trap turns a mismatch into a
  // crash the fuzzer records.
  if (!again.Parse(bytes.data(), bytes.size())) __builtin_trap();
  return 0;
}
