/*
 * Builds a tree of typed atoms in memory, flattens it to bytes and rebuilds it from bytes. The Add
 * methods all create their child through Append, which picks the id. Serialize walks the tree with
 * Emit, taking each size field from SizeOf, so the two must agree on the layout. Parse checks the
 * root's size, lets ReadAtom descend recursively, and replaces the current tree only after
 * everything has passed.
 */
#include "platform/flv/AtomContainer.h"

#include <cstring>

#include "platform/flv/BigEndian.h"

namespace plv::flv {

namespace {

constexpr size_t kHeaderSize = 12;
constexpr size_t kAtomHeaderSize = 20;

// The new id is one above the highest in use for the type, so siblings with ids 1 and 4 lead to 5.
// The returned reference points into parent.children, and adding another sibling may reallocate
// that vector and invalidate it.
Atom& Append(Atom& parent, uint32_t type) {
  uint32_t id = 1;
  for (const Atom& a : parent.children)
    if (a.type == type && a.id >= id) id = a.id + 1;
  Atom& atom = parent.children.emplace_back();
  atom.type = type;
  atom.id = id;
  return atom;
}

// Children take precedence: an atom that has any is sized and emitted without its own data. A
// container with one 4-byte leaf takes 20 + 24 = 44 bytes.
size_t SizeOf(const Atom& atom) {
  size_t n = kAtomHeaderSize;
  if (atom.children.empty()) return n + atom.data.size();
  for (const Atom& c : atom.children) n += SizeOf(c);
  return n;
}

void Emit(const Atom& atom, std::vector<uint8_t>& out) {
  // Zero-filled so that the reserved fields need no stores of their own.
  uint8_t h[kAtomHeaderSize] = {};
  StoreU32(h, uint32_t(SizeOf(atom)));
  StoreU32(h + 4, atom.type);
  StoreU32(h + 8, atom.id);
  StoreU16(h + 14, uint32_t(atom.children.size()));
  out.insert(out.end(), h, h + sizeof h);
  if (atom.children.empty()) {
    out.insert(out.end(), atom.data.begin(), atom.data.end());
    return;
  }
  for (const Atom& c : atom.children) Emit(c, out);
}

// Reads one atom of exactly `size` bytes at p (size already checked to be
// the atom's own size field and at least a header).
bool ReadAtom(const uint8_t* p, size_t size, int depth, Atom& out) {
  // The root is depth 0, so atoms down to depth 16 are accepted. The limit bounds the recursion on
  // nested input.
  if (depth > kMaxAtomDepth) return false;
  out.type = LoadU32(p + 4);
  out.id = LoadU32(p + 8);
  const uint32_t childCount = LoadU16(p + 14);
  const uint8_t* body = p + kAtomHeaderSize;
  // Cannot underflow, as both callers check that size covers the header.
  size_t left = size - kAtomHeaderSize;
  if (childCount == 0) {
    out.data.assign(body, body + left);
    return true;
  }
  out.children.reserve(childCount);
  for (uint32_t i = 0; i < childCount; ++i) {
    if (left < kAtomHeaderSize) return false;
    const uint32_t childSize = LoadU32(body);
    // Checked before descending, because ReadAtom reads the child's header and body without
    // further bounds checks.
    if (childSize < kAtomHeaderSize || childSize > left) return false;
    if (!ReadAtom(body, childSize, depth + 1, out.children.emplace_back())) return false;
    body += childSize;
    left -= childSize;
  }
  // Bytes left after the last child mean that count and sizes disagree, so the atom is rejected.
  return left == 0;
}

}  // namespace

Atom& Atom::AddContainer(uint32_t t) { return Append(*this, t); }

Atom& Atom::AddLeaf(uint32_t t, const void* bytes, size_t size) {
  Atom& a = Append(*this, t);
  const auto* b = static_cast<const uint8_t*>(bytes);
  a.data.assign(b, b + size);
  return a;
}

Atom& Atom::AddU32(uint32_t t, uint32_t value) {
  uint8_t b[4];
  StoreU32(b, value);
  return AddLeaf(t, b, 4);
}

Atom& Atom::AddBool(uint32_t t, bool value) {
  const uint8_t b = value ? 1 : 0;
  return AddLeaf(t, &b, 1);
}

Atom& Atom::AddText(uint32_t t, std::string_view text) {
  Atom& a = Append(*this, t);
  a.data.assign(text.begin(), text.end());
  a.data.push_back(0);
  return a;
}

const Atom* Atom::Child(uint32_t t, int index) const {
  // The index counts down only on atoms of the right type, thanks to the short circuit. An index
  // of 0 or less never reaches 0 and yields null.
  for (const Atom& c : children)
    if (c.type == t && --index == 0) return &c;
  return nullptr;
}

int Atom::CountChildren(uint32_t t) const {
  int n = 0;
  for (const Atom& c : children) n += c.type == t;
  return n;
}

uint32_t Atom::U32(const Atom* atom) {
  return atom && atom->children.empty() && atom->data.size() >= 4 ? LoadU32(atom->data.data()) : 0;
}

bool Atom::Bool(const Atom* atom) { return atom && atom->children.empty() && !atom->data.empty() && atom->data[0]; }

std::string Atom::Text(const Atom* atom) {
  if (!atom || !atom->children.empty()) return {};
  const auto* p = reinterpret_cast<const char*>(atom->data.data());
  // strnlen keeps the scan inside the leaf when its bytes hold no NUL.
  return std::string(p, strnlen(p, atom->data.size()));
}

AtomContainer::AtomContainer() {
  root_.type = FourCC("sean");
  root_.id = 1;
}

std::vector<uint8_t> AtomContainer::Serialize() const {
  std::vector<uint8_t> out(kHeaderSize, 0);
  out.reserve(kHeaderSize + SizeOf(root_));
  Emit(root_, out);
  return out;
}

bool AtomContainer::Parse(const uint8_t* data, size_t size) {
  // The smallest container is 32 bytes: the file header and a childless root.
  if (size < kHeaderSize + kAtomHeaderSize) return false;
  const uint8_t* p = data + kHeaderSize;
  const size_t left = size - kHeaderSize;
  const uint32_t rootSize = LoadU32(p);
  if (rootSize < kAtomHeaderSize || rootSize > left) return false;
  // Parsed into a local so that a failure at any depth leaves root_ as it was.
  Atom root;
  if (!ReadAtom(p, rootSize, 0, root)) return false;
  if (root.type != FourCC("sean")) return false;
  root_ = std::move(root);
  return true;
}

}  // namespace plv::flv
