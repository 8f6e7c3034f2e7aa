// AtomContainer: the published QT atom container layout, as a tree in memory
// with a writer and a validating reader.
//
// Bytes: a 12-byte header (ten zero bytes and a 16-bit lock count 0), then
// the root atom 'sean' id 1. Every atom has a 20-byte header: 32-bit size
// (header included), type, id, 16 reserved bits, 16-bit child count, 32
// reserved bits; a leaf's data follows its header, a container's children
// follow its header. Atoms inserted with id 0 get the next id of their type
// under their parent, from 1. Numbers are big-endian.
//
// Parse validates the whole container before anything is used: every size
// inside its parent, child counts that match the children found, a bounded
// depth; bytes after the root's end are ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plv::flv {

constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}

struct Atom {
  uint32_t type = 0;
  uint32_t id = 0;
  std::vector<uint8_t> data;    // a leaf's bytes
  std::vector<Atom> children;   // a container's atoms, in order

  // Appends a child with the next id of its type.
  Atom& AddContainer(uint32_t type);
  Atom& AddLeaf(uint32_t type, const void* bytes, size_t size);
  Atom& AddU32(uint32_t type, uint32_t value);
  Atom& AddBool(uint32_t type, bool value);       // one byte
  Atom& AddText(uint32_t type, std::string_view text);  // characters and a NUL

  // The index-th (from 1) child of the type, or null.
  const Atom* Child(uint32_t type, int index = 1) const;
  int CountChildren(uint32_t type) const;
  // A leaf's first four bytes big-endian, its first byte, its text up to the
  // first NUL; 0, false or empty when the atom is missing or shorter.
  static uint32_t U32(const Atom* atom);
  static bool Bool(const Atom* atom);
  static std::string Text(const Atom* atom);
};

inline constexpr int kMaxAtomDepth = 16;

class AtomContainer {
 public:
  AtomContainer();
  Atom& root() { return root_; }
  const Atom& root() const { return root_; }
  std::vector<uint8_t> Serialize() const;
  // False (and the container unchanged) for bytes that are not a whole,
  // consistent container.
  bool Parse(const uint8_t* data, size_t size);

 private:
  Atom root_;
};

}  // namespace plv::flv
