/*
 * Tests how a property set is saved to and loaded from its binary form. Saved bytes are checked in
 * two ways: ReadRaw decodes them without the library's loader, and Load puts them into another set
 * that is then compared with the source. Fill builds the sample set most tests share, and Save and
 * Load wrap an in-memory stream around the calls. The BadInput tests damage a saved sample and
 * expect the load to fail with the target unchanged.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "studio/properties/StructTypes.h"
#include "tests/studio/properties/MemoryStream.h"
#include "tests/studio/properties/TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// --- An independent reader, written from the format description -------------

uint32_t U16(const Bytes& b, size_t at) { return b.at(at) | (b.at(at + 1) << 8); }
// Values are little-endian. The checked at() throws past the end, so a short block fails the test
// instead of reading outside the buffer.
uint32_t U32(const Bytes& b, size_t at) { return U16(b, at) | (U16(b, at + 2) << 16); }

// Decoded from a 12-byte record: type byte, zero byte, 16-bit index, then a 32-bit offset and a
// 32-bit length.
struct RawEntry {
  int typeByte;
  std::string typeName;  // for type byte 0
  uint32_t index;
  Bytes value;
};
// Decoded from an 8-byte record: 16-bit first entry, 16-bit entry count, and a word holding the
// name offset or number plus two flag bits.
struct RawProperty {
  std::string name;  // empty when written as a number
  uint32_t number = 0;
  bool readOnly = false;
  std::vector<RawEntry> entries;
};
struct RawBlock {
  bool readOnly = false;
  std::vector<RawProperty> properties;
  // In the order of the entries with type byte 44, which is also the order of the blocks in the
  // stream.
  std::vector<RawBlock> children;
};

// A name is a length byte followed by that many characters with no terminator, so "BCCS" takes
// five bytes.
std::string NameAt(const Bytes& b, size_t at) {
  size_t n = b.at(at);
  return std::string(b.begin() + static_cast<std::ptrdiff_t>(at + 1), b.begin() + static_cast<std::ptrdiff_t>(at + 1 + n));
}

// Reads the block at pos, then its children depth first, and leaves pos after the last descendant.
// A block is a 36-byte header, the property records, the entry records, then names and values.
// Offsets inside a block count from its own start, not from the start of the stream.
RawBlock ReadRaw(const Bytes& b, size_t& pos) {
  size_t start = pos;
  EXPECT_EQ(std::string(b.begin() + static_cast<std::ptrdiff_t>(start), b.begin() + static_cast<std::ptrdiff_t>(start + 16)),
            "QBPROPST        ");
  EXPECT_EQ(U32(b, start + 16), 0x10000u);
  uint32_t size = U32(b, start + 24);
  uint32_t pWord = U32(b, start + 28);
  // The top bit of this word is the set's read-only flag, so only 31 bits are the count.
  uint32_t p = pWord & 0x7FFFFFFF;
  uint32_t e = U32(b, start + 32);
  RawBlock block;
  block.readOnly = (pWord >> 31) != 0;
  // Entry records follow the last property record: with two properties they begin at 36 + 16 = 52.
  size_t entryBase = start + 36 + 8 * p;
  for (uint32_t i = 0; i < p; ++i) {
    size_t r = start + 36 + 8 * i;
    uint32_t first = U16(b, r), count = U16(b, r + 2), word = U32(b, r + 4);
    EXPECT_LE(first + count, e);
    RawProperty prop;
    prop.readOnly = (word >> 31) != 0;
    // Bit 30 selects the meaning of the low 30 bits: set, they are the atom number itself; clear,
    // they are the offset of the name.
    if (word & 0x40000000u) {
      prop.number = word & 0x3FFFFFFF;
    } else {
      prop.name = NameAt(b, start + (word & 0x3FFFFFFF));
    }
    for (uint32_t k = 0; k < count; ++k) {
      size_t er = entryBase + 12 * (first + k);
      RawEntry entry;
      entry.typeByte = b.at(er);
      EXPECT_EQ(b.at(er + 1), 0);
      entry.index = U16(b, er + 2);
      size_t offset = start + U32(b, er + 4);
      uint32_t length = U32(b, er + 8);
      // For a type given by name, the offset points at the type name and the value follows it. The
      // length counts the value alone, so "BCCS" moves the start by five bytes.
      if (entry.typeByte == 0) {
        entry.typeName = NameAt(b, offset);
        offset += 1 + entry.typeName.size();
      }
      entry.value.assign(b.begin() + static_cast<std::ptrdiff_t>(offset),
                         b.begin() + static_cast<std::ptrdiff_t>(offset + length));
      EXPECT_LE(offset + length, start + size);
      prop.entries.push_back(entry);
    }
    block.properties.push_back(prop);
  }
  // The size covers this block without its children, which come after it. Only type byte 44 has a
  // block; the null child, type byte 48, has none.
  pos = start + size;
  for (const RawProperty& prop : block.properties) {
    for (const RawEntry& entry : prop.entries) {
      if (entry.typeByte == 44) block.children.push_back(ReadRaw(b, pos));
    }
  }
  return block;
}

// Copies the value in host byte order, so comparing it with file bytes presumes a little-endian
// machine.
template <typename T>
Bytes B(T v) {
  Bytes b(sizeof(T));
  std::memcpy(b.data(), &v, sizeof(T));
  return b;
}

Bytes Save(IQBPropertySet* s) {
  MemoryStream* stream = new MemoryStream;
  EXPECT_EQ(s->SaveBinary(stream), 0);
  // The bytes are copied out before Release gives up the stream that owns them.
  Bytes out = stream->Bytes();
  stream->Release();
  return out;
}

HRESULT Load(IQBPropertySet* s, const Bytes& bytes, uint32_t flags, size_t* consumed = nullptr) {
  MemoryStream* stream = new MemoryStream(bytes);
  HRESULT hr = s->LoadBinary(stream, flags);
  // Taken after failed loads too; it tells how far the loader read, which shows whether child
  // blocks were consumed.
  if (consumed) *consumed = stream->Position();
  stream->Release();
  return hr;
}

void ExpectSame(IQBPropertySet* a, IQBPropertySet* b) {
  // Starts at a value other than 0, so a Compare that never writes its result cannot pass.
  int32_t r = 9;
  ASSERT_EQ(a->Compare(b, &r), 0);
  EXPECT_EQ(r, 0);
}

// A set with one of nearly everything the form holds.
void Fill(IQBPropertySet* s, bool withDefault = true) {
  std::u16string title = u"Hello";
  // The length is in bytes: five UTF-16 units make 10, without a terminator.
  ASSERT_EQ(s->SetProp(QBATOM_WCSTRING, 0, A("Title"), title.data(), 10), 0);
  ASSERT_EQ(SetInt(s, "Count", 5, 0), 0);
  // Leaves indexes 1 and 2 empty, so the tests can see that gaps survive a round trip.
  ASSERT_EQ(SetInt(s, "Count", 8, 3), 0);
  float gain = 0.5f;
  ASSERT_EQ(s->SetProp(QBATOM_FLOAT32, 0, A("Gain"), &gain, 4), 0);
  int32_t yes = QBATOM_TRUE;
  ASSERT_EQ(s->SetProp(QBATOM_ATOM, 0, A("Choice"), &yes, 4), 0);
  ASSERT_EQ(s->SetProp(QBATOM_BOOLEAN, 0, A("Flag"), &yes, 4), 0);
  ASSERT_EQ(SetInt(s, "TYPE", 9), 0);  // a predefined name: written as its number
  Bytes big(100);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(s->SetProp(QBATOM_DATA, 0, A("Blob"), big.data(), 100), 0);
  float bccs[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // BCCS is not written as a one-byte type, so this entry covers type byte 0 with the type name in
  // front of the value.
  ASSERT_EQ(s->SetProp(AtomFromName("BCCS"), 0, A("Correction"), bccs, 40), 0);
  ASSERT_EQ(SetInt(s, "Locked", 1), 0);
  // The value has to go in first, because a read-only property refuses SetInt.
  ASSERT_EQ(s->SetReadOnly(A("Locked"), true), 0);
  SetRef child;
  ASSERT_EQ(SetInt(child.get(), "Level", 3), 0);
  SetRef grandchild;
  ASSERT_EQ(SetInt(grandchild.get(), "Depth", 2), 0);
  ASSERT_EQ(SetChild(child.get(), "Inner", grandchild.get()), 0);
  ASSERT_EQ(SetChild(s, "Sub", child.get()), 0);
  IQBPropertySet* none = nullptr;
  // A null child between two real ones: a reader that expected a block for it would take the block
  // of index 2 instead.
  ASSERT_EQ(s->SetProp(QBATOM_PROPERTYSET, 1, A("Sub"), &none, sizeof(none)), 0);
  SetRef second;
  ASSERT_EQ(SetInt(second.get(), "Level", 4), 0);
  ASSERT_EQ(SetChild(s, "Sub", second.get(), 2), 0);
  if (withDefault) {
    ASSERT_EQ(SetInt(s, "Count", 0, QBPS_DEFAULT_INDEX), 0);  // not written
  }
}

// Names must be given in capitals, as the file stores them. The result points into b, and a
// property written as a number has an empty name and is not found by its spelling.
const RawProperty* FindRaw(const RawBlock& b, const std::string& name) {
  for (const RawProperty& p : b.properties) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

TEST(BinaryForm, EmptySetIsAHeaderAlone) {
  SetRef s;
  Bytes b = Save(s.get());
  ASSERT_EQ(b.size(), 36u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 16), "QBPROPST        ");
  EXPECT_EQ(U32(b, 16), 0x10000u);
  EXPECT_EQ(U32(b, 24), 36u);
  EXPECT_EQ(U32(b, 28), 0u);
  EXPECT_EQ(U32(b, 32), 0u);
  SetRef back;
  size_t consumed = 0;
  EXPECT_EQ(Load(back.get(), b, QBPS_LOAD_CHILDREN, &consumed), 0);
  EXPECT_EQ(consumed, 36u);
}

TEST(BinaryForm, AnIndependentReaderSeesWhatWasWritten) {
  SetRef s;
  Fill(s.get());
  // Locked only after filling. Saving still has to work on a read-only set.
  ASSERT_EQ(s->SetReadOnly(0, true), 0);
  Bytes b = Save(s.get());
  size_t pos = 0;
  RawBlock raw = ReadRaw(b, pos);
  // Ending exactly at the last byte shows that the block sizes account for the whole output.
  EXPECT_EQ(pos, b.size());
  EXPECT_TRUE(raw.readOnly);

  const RawProperty* title = FindRaw(raw, "TITLE");
  ASSERT_NE(title, nullptr);
  ASSERT_EQ(title->entries.size(), 1u);
  EXPECT_EQ(title->entries[0].typeByte, QBATOM_WCSTRING);
  EXPECT_EQ(title->entries[0].value, (Bytes{'H', 0, 'e', 0, 'l', 0, 'l', 0, 'o', 0}));

  const RawProperty* count = FindRaw(raw, "COUNT");
  ASSERT_NE(count, nullptr);
  ASSERT_EQ(count->entries.size(), 2u);
  EXPECT_EQ(count->entries[0].index, 0u);
  EXPECT_EQ(count->entries[1].index, 3u);
  EXPECT_EQ(count->entries[1].value, B<int32_t>(8));

  const RawProperty* choice = FindRaw(raw, "CHOICE");
  ASSERT_NE(choice, nullptr);
  EXPECT_EQ(choice->entries[0].typeByte, QBATOM_ATOM);
  // An atom value is written as its name, with no length byte because the entry's length already
  // gives it.
  EXPECT_EQ(choice->entries[0].value, (Bytes{'T', 'R', 'U', 'E'}));
  // A boolean, unlike an atom value, keeps its four raw bytes, so QBATOM_TRUE appears as the
  // number 7.
  EXPECT_EQ(FindRaw(raw, "FLAG")->entries[0].value, B<int32_t>(7));
  EXPECT_EQ(FindRaw(raw, "BLOB")->entries[0].value.size(), 100u);

  const RawProperty* correction = FindRaw(raw, "CORRECTION");
  ASSERT_NE(correction, nullptr);
  EXPECT_EQ(correction->entries[0].typeByte, 0);
  EXPECT_EQ(correction->entries[0].typeName, "BCCS");
  EXPECT_EQ(correction->entries[0].value.size(), 40u);

  EXPECT_TRUE(FindRaw(raw, "LOCKED")->readOnly);
  EXPECT_FALSE(FindRaw(raw, "GAIN")->readOnly);
  bool numbered = false;
  for (const RawProperty& p : raw.properties) numbered = numbered || (p.name.empty() && p.number == QBATOM_TYPE);
  EXPECT_TRUE(numbered);

  const RawProperty* sub = FindRaw(raw, "SUB");
  ASSERT_NE(sub, nullptr);
  ASSERT_EQ(sub->entries.size(), 3u);
  EXPECT_EQ(sub->entries[0].typeByte, 44);
  EXPECT_EQ(sub->entries[1].typeByte, 48);
  EXPECT_EQ(sub->entries[2].typeByte, 44);
  // A child entry carries no bytes itself; its content is the block that follows the parent.
  EXPECT_TRUE(sub->entries[0].value.empty());
  ASSERT_EQ(raw.children.size(), 2u);
  EXPECT_EQ(FindRaw(raw.children[0], "LEVEL")->entries[0].value, B<int32_t>(3));
  ASSERT_EQ(raw.children[0].children.size(), 1u);
  EXPECT_EQ(FindRaw(raw.children[0].children[0], "DEPTH")->entries[0].value, B<int32_t>(2));
  EXPECT_EQ(FindRaw(raw.children[1], "LEVEL")->entries[0].value, B<int32_t>(4));
}

TEST(BinaryForm, RoundTripRestoresValuesChildrenAndFlags) {
  SetRef s;
  Fill(s.get());
  ASSERT_EQ(s->SetReadOnly(0, true), 0);
  Bytes b = Save(s.get());
  SetRef back;
  ASSERT_EQ(Load(back.get(), b, QBPS_LOAD_CLEAR | QBPS_LOAD_CHILDREN), 0);
  // Default entries do not travel; otherwise the sets are equal.
  SetRef expected;
  Fill(expected.get(), false);
  // The loaded set is locked as a whole and the expected one is not, so this also relies on
  // Compare leaving the set's own flag out.
  ExpectSame(back.get(), expected.get());
  EXPECT_EQ(GetInt(back.get(), "Count", 3), 8);
  HRESULT hr = 0;
  GetInt(back.get(), "Count", 1, &hr);
  EXPECT_EQ(hr, QBPS_E_NO_VALUE);
  EXPECT_EQ(SetInt(back.get(), "X", 1), QBPS_E_READONLY);
  // Lifting the set's lock exposes the property's own: the next SetInt can now only be refused
  // because of Locked.
  ASSERT_EQ(back->SetReadOnly(0, false), 0);
  EXPECT_EQ(SetInt(back.get(), "Locked", 2), QBPS_E_READONLY);
  IQBPropertySet* sub = GetChild(back.get(), "Sub", 0);
  ASSERT_NE(sub, nullptr);
  IQBPropertySet* inner = GetChild(sub, "Inner");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(GetInt(inner, "Depth"), 2);
  inner->Release();
  sub->Release();
  // GetChild gives null for a missing child and for a stored null alike, so GetProp below has to
  // prove that the entry exists.
  EXPECT_EQ(GetChild(back.get(), "Sub", 1), nullptr);
  int32_t type = 0;
  // A non-null start value, never dereferenced, so that the null found afterwards must have been
  // written by GetProp.
  IQBPropertySet* none = reinterpret_cast<IQBPropertySet*>(1);
  uint32_t len = sizeof(none);
  ASSERT_EQ(back->GetProp(&type, 1, A("Sub"), &none, &len), 0);
  EXPECT_EQ(type, QBATOM_PROPERTYSET);
  EXPECT_EQ(none, nullptr);

  // Loading it again over itself (read-only properties included) works.
  ASSERT_EQ(Load(back.get(), b, QBPS_LOAD_CLEAR | QBPS_LOAD_CHILDREN), 0);
  EXPECT_EQ(GetInt(back.get(), "Locked"), 1);
}

TEST(BinaryForm, LoadFlags) {
  SetRef s;
  Fill(s.get());
  Bytes b = Save(s.get());

  SetRef noChildren;
  size_t consumed = 0;
  ASSERT_EQ(Load(noChildren.get(), b, 0, &consumed), 0);
  EXPECT_EQ(GetChild(noChildren.get(), "Sub"), nullptr);
  EXPECT_EQ(GetInt(noChildren.get(), "Count", 3), 8);
  EXPECT_LT(consumed, b.size());  // the child blocks stay unread

  SetRef names;
  ASSERT_EQ(Load(names.get(), b, QBPS_LOAD_NAMES_ONLY | QBPS_LOAD_CHILDREN, &consumed), 0);
  EXPECT_EQ(names->HasEntries(), 0);
  QBPropertySetInfo info = {};
  ASSERT_EQ(names->GetInfo(&info), 0);
  EXPECT_GT(info.propertyCount, 5u);
  // The read-only flag belongs to the property, not to an entry, so it arrives even when only
  // names are loaded.
  EXPECT_EQ(SetInt(names.get(), "Locked", 1), QBPS_E_READONLY);

  SetRef merge;
  ASSERT_EQ(SetInt(merge.get(), "Count", 77), 0);
  ASSERT_EQ(Load(merge.get(), b, QBPS_LOAD_CHILDREN), 0);
  EXPECT_EQ(GetInt(merge.get(), "Count"), 77);  // kept without flags 4 and 8
  EXPECT_EQ(GetInt(merge.get(), "Gain"), GetInt(s.get(), "Gain"));
  IQBPropertySet* sub = GetChild(merge.get(), "Sub");
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(GetInt(sub, "Level"), 3);
  sub->Release();
  // With QBPS_LOAD_ALL the file's value replaces the one already there, so 77 becomes 5.
  ASSERT_EQ(Load(merge.get(), b, QBPS_LOAD_ALL | QBPS_LOAD_CHILDREN), 0);
  EXPECT_EQ(GetInt(merge.get(), "Count"), 5);

  // A merge load into a set whose child property already has values skips
  // that child's block and still reads the others in order.
  SetRef partial;
  // A single value at index 5, which the file does not use for Sub, is enough to make the property
  // count as filled.
  ASSERT_EQ(SetInt(partial.get(), "Sub", 1, 5), 0);
  ASSERT_EQ(Load(partial.get(), b, QBPS_LOAD_CHILDREN, &consumed), 0);
  EXPECT_EQ(consumed, b.size());
}

TEST(BinaryForm, PointersAreNeverTakenFromAFile) {
  SetRef s;
  void* p = &s;
  ASSERT_EQ(s->SetProp(QBATOM_POINTER, 0, A("Ptr"), &p, sizeof(p)), 0);
  Bytes b = Save(s.get());
  size_t pos = 0;
  RawBlock raw = ReadRaw(b, pos);
  // The file holds four zero bytes whatever the pointer was and however wide pointers are on the
  // host.
  EXPECT_EQ(FindRaw(raw, "PTR")->entries[0].value, (Bytes{0, 0, 0, 0}));
  // Even a file that carries pointer bytes yields a null pointer.
  size_t valueAt = b.size() - 4;
  // The pointer is the set's only value, so it occupies the last four bytes of the block.
  for (size_t i = 0; i < 4; ++i) b[valueAt + i] = 0xAB;
  SetRef back;
  ASSERT_EQ(Load(back.get(), b, 0), 0);
  void* got = &got;
  int32_t type = 0;
  uint32_t len = sizeof(got);
  ASSERT_EQ(back->GetProp(&type, 0, A("Ptr"), &got, &len), 0);
  // The reported length is that of a pointer on this host, not the four bytes found in the file.
  EXPECT_EQ(len, sizeof(void*));
  EXPECT_EQ(got, nullptr);
}

TEST(BinaryForm, WriterRefusesWhatTheFormCannotHold) {
  struct Case {
    const char* what;
    void (*make)(IQBPropertySet*);
    HRESULT expected;
  };
  // These sets can be built in memory but not written. A name of 128 characters is still a valid
  // atom, yet too long for the file, and index 70000 does not fit the 16-bit index field.
  const Case cases[] = {
      {"128-character name",
       [](IQBPropertySet* s) { SetInt(s, std::string(128, 'N').c_str(), 1); }, QBPS_E_NAME_TOO_LONG},
      {"index above 65535", [](IQBPropertySet* s) { SetInt(s, "Far", 1, 70000); }, QBPS_E_BEYOND_END},
      {"atom value of 8 bytes",
       [](IQBPropertySet* s) {
         int64_t v = 7;
         s->SetProp(QBATOM_ATOM, 0, A("Atom8"), &v, 8);
       },
       QBPS_E_BUFFER_TOO_SMALL},
      {"child entry of the wrong size",
       [](IQBPropertySet* s) { s->SetProp(QBATOM_PROPERTYSET, 0, A("Odd"), "abc", 3); }, QBPS_E_SIGNATURE},
      {"a cycle",
       [](IQBPropertySet* s) {
         SetRef child;
         SetChild(child.get(), "Back", s);
         SetChild(s, "Loop", child.get());
       },
       QBPS_E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SetRef s;
    c.make(s.get());
    MemoryStream* stream = new MemoryStream;
    EXPECT_EQ(s->SaveBinary(stream), c.expected) << c.what;
    // The other refusals must come before the first byte is written. For the cycle the test leaves
    // open how much went out before it was noticed.
    if (c.expected != QBPS_E_INVALIDARG) {
      EXPECT_TRUE(stream->Bytes().empty()) << c.what;
    }
    stream->Release();
    // Cuts the cycle made by the last case, since two sets that refer to each other would
    // otherwise keep each other alive. The other cases have no such property.
    s->RemoveProp(A("Loop"), 0, QBPS_DEFAULT_INDEX, true);
  }
  SetRef s;
  Fill(s.get());
  MemoryStream* full = new MemoryStream;
  // The Blob value alone takes 100 bytes, so the limit is hit partway and the stream's own error
  // must come back from SaveBinary.
  full->SetWriteLimit(100);
  EXPECT_EQ(s->SaveBinary(full), STG_E_MEDIUMFULL);
  full->Release();
}

// A valid file with a marker set to load into; every bad input must fail and
// leave the marker set as it was.
class BadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    SetRef s;
    Fill(s.get());
    good_ = Save(s.get());
  }
  // An expected code of 0 means that any failure will do. The load asks for QBPS_LOAD_CLEAR, so
  // the comparison with the deep copy also proves that the old content is not cleared before the
  // input has been accepted.
  void ExpectRefused(const Bytes& bytes, HRESULT expected, const std::string& what) {
    SetRef target;
    ASSERT_EQ(SetInt(target.get(), "Marker", 1), 0);
    SetRef before;
    ASSERT_EQ(before->CopyFrom(target.get(), QBPS_COPY_DEEP), 0);
    HRESULT hr = Load(target.get(), bytes, QBPS_LOAD_CLEAR | QBPS_LOAD_CHILDREN);
    if (expected) {
      EXPECT_EQ(hr, expected) << what;
    } else {
      EXPECT_NE(hr, 0) << what;
    }
    EXPECT_TRUE(SetsEqual(target.get(), before.get())) << what;
  }
  // Returns a copy of the good file with one little-endian word replaced. The index is unchecked,
  // so at must leave room for four bytes.
  Bytes With32(size_t at, uint32_t v) const {
    Bytes b = good_;
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
  }
  Bytes good_;
};

TEST_F(BadInput, EveryTruncationIsRefused) {
  for (size_t n = 0; n < good_.size(); ++n) {
    Bytes cut(good_.begin(), good_.begin() + static_cast<std::ptrdiff_t>(n));
    // With fewer than 16 bytes the signature itself is incomplete, so the code is known. Later
    // cuts can fail in different checks, including inside a child block after the parent has been
    // read whole.
    ExpectRefused(cut, n < 16 ? QBPS_E_SIGNATURE : 0, "cut at " + std::to_string(n));
  }
}

TEST_F(BadInput, HeaderAndRecordFields) {
  uint32_t size = U32(good_, 24);
  uint32_t p = U32(good_, 28);
  uint32_t e = U32(good_, 32);
  size_t firstProperty = 36;
  size_t firstEntry = 36 + 8 * p;
  Bytes signature = good_;
  signature[3] = 'X';
  ExpectRefused(signature, QBPS_E_SIGNATURE, "signature");
  ExpectRefused(With32(16, 0x20000), QBPS_E_VERSION, "version");
  // The largest count the field can express, since the top bit is the read-only flag.
  ExpectRefused(With32(28, 0x7FFFFFFF), QBPS_E_INVALIDARG, "property count");
  ExpectRefused(With32(32, 0xFFFFFFFF), QBPS_E_INVALIDARG, "entry count");
  ExpectRefused(With32(24, 20), QBPS_E_INVALIDARG, "size below the records");
  ExpectRefused(With32(24, 0xFFFFFFF0), QBPS_E_BEYOND_END, "size beyond the stream");
  // Bits 30 and 31 are clear in this word, so it is read as a name offset, five bytes past the end
  // of the block.
  ExpectRefused(With32(firstProperty + 4, size + 5), QBPS_E_BEYOND_END, "name offset");
  // The low half is the first entry, e - 1, and the high half a count of 65535, so the range
  // starts inside the records and runs far past them.
  ExpectRefused(With32(firstProperty, 0xFFFF0000u | (e - 1)), QBPS_E_INVALIDARG, "entry range");
  // Values this close to the top would wrap in a 32-bit sum: 0xFFFFFFF0 + 0x20 gives 0x10, which
  // would look like a valid position.
  ExpectRefused(With32(firstEntry + 4, 0xFFFFFFF0), QBPS_E_BEYOND_END, "entry offset");
  ExpectRefused(With32(firstEntry + 8, 0xFFFFFFF0), QBPS_E_BEYOND_END, "entry length");
  for (uint32_t i = 0; i < p; ++i) {
    uint32_t word = U32(good_, firstProperty + 8 * i + 4);
    // A property written as a number has no length byte to damage, so the first named one is used.
    if (word & 0x40000000u) continue;
    Bytes longName = good_;
    longName[word & 0x3FFFFFFF] = 0x90;
    ExpectRefused(longName, QBPS_E_NAME_TOO_LONG, "name length byte");
    break;
  }

  // A record pretending a child has bytes, or naming a built-in type by name.
  for (uint32_t i = 0; i < e; ++i) {
    size_t r = firstEntry + 12 * i;
    if (good_[r] == 44) {
      ExpectRefused(With32(r + 8, 4), QBPS_E_INVALIDARG, "child with bytes");
      break;
    }
  }
  for (uint32_t i = 0; i < e; ++i) {
    size_t r = firstEntry + 12 * i;
    if (good_[r] == 0) {
      Bytes named = good_;
      // The outer block starts at byte 0, so its offsets index the file directly.
      size_t at = U32(good_, r + 4);
      ASSERT_EQ(named[at], 4);  // "BCCS"
      // The new name is as long as the old one, so the layout stays valid and only the meaning is
      // wrong.
      std::memcpy(&named[at + 1], "DATA", 4);
      ExpectRefused(named, QBPS_E_INVALIDARG, "built-in type by name");
      break;
    }
  }
}

TEST_F(BadInput, NestingBeyondTheCapIsRefused) {
  // Blocks of one child entry each, 300 deep.
  Bytes chain;
  for (int level = 0; level < 300; ++level) {
    // 56 bytes are the 36-byte header, one 8-byte property record and one 12-byte entry record.
    // Each block is the child announced by the one before it.
    Bytes block(56, 0);
    std::memcpy(block.data(), "QBPROPST        ", 16);
    auto put = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) block[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(16, 0x10000);
    put(24, 56);
    put(28, 1);
    put(32, 1);
    put(36, 1u << 16);                // first entry 0, one entry
    put(40, 0x40000000u | 200);       // atom 200 as a number
    block[44] = 44;                   // a child set
    // The offset is the end of the block, which is allowed because the length, left at zero,
    // claims no bytes there.
    put(48, 56);
    chain.insert(chain.end(), block.begin(), block.end());
  }
  ExpectRefused(chain, QBPS_E_INVALIDARG, "deep nesting");
}

TEST_F(BadInput, RandomCorruptionNeverCrashes) {
  // The fixed seed gives the same corruptions on each run, so a failing round can be repeated.
  std::mt19937 rng(1234);
  for (int round = 0; round < 3000; ++round) {
    Bytes b = good_;
    int flips = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < flips; ++i) b[rng() % b.size()] = static_cast<uint8_t>(rng());
    SetRef target;
    // The result is ignored because a changed byte may still leave a valid file. The test passes
    // by getting through all rounds.
    Load(target.get(), b, QBPS_LOAD_CLEAR | QBPS_LOAD_CHILDREN);
  }
}

TEST(BinaryForm, LockedOrPinnedTargetsRefuseALoad) {
  SetRef s;
  Fill(s.get());
  Bytes b = Save(s.get());
  SetRef target;
  ASSERT_EQ(SetInt(target.get(), "Pinned", 1), 0);
  void* data = nullptr;
  // Holds the property's data until ReleasePropData. The load is refused meanwhile, although the
  // file has no property called Pinned and the flags do not ask for clearing.
  ASSERT_EQ(target->AccessPropData(0, nullptr, 0, A("Pinned"), &data, nullptr), 0);
  EXPECT_EQ(Load(target.get(), b, QBPS_LOAD_CHILDREN), QBPS_E_LOCKED);
  // -12345 is what GetInt returns when there is no value, so the refused load added nothing.
  EXPECT_EQ(GetInt(target.get(), "Count", 0, nullptr), -12345);
  ASSERT_EQ(target->ReleasePropData(0, A("Pinned")), 0);
  EXPECT_EQ(Load(target.get(), b, QBPS_LOAD_CHILDREN), 0);
}

// A stream that saves another set from inside its Write: both blocks trees
// come out whole.
TEST(BinaryForm, ASaveFromInsideAStreamWriteKeepsBothOutputs) {
  SetRef outer;
  Fill(outer.get());
  SetRef other;
  ASSERT_EQ(SetInt(other.get(), "Other", 77), 0);
  std::u16string text(300, u'x');
  ASSERT_EQ(other->SetProp(QBATOM_WCSTRING, 2, A("Text"), text.data(), 600), 0);

  Bytes inner;
  MemoryStream* stream = new MemoryStream;
  stream->OnWrite([&] {
    // The check limits this to one nested save, normally during the first write. Save uses a
    // stream of its own without this callback, so it does not recurse.
    if (inner.empty()) inner = Save(other.get());
  });
  ASSERT_EQ(outer->SaveBinary(stream), 0);
  Bytes b = stream->Bytes();
  stream->Release();
  // Proves that the nested save really ran; without it the comparisons below would say nothing
  // about interleaving.
  ASSERT_FALSE(inner.empty());

  SetRef back;
  ASSERT_EQ(Load(back.get(), b, QBPS_LOAD_CLEAR | QBPS_LOAD_CHILDREN), 0);
  SetRef expected;
  Fill(expected.get(), false);
  ExpectSame(back.get(), expected.get());
  SetRef otherBack;
  ASSERT_EQ(Load(otherBack.get(), inner, QBPS_LOAD_CLEAR | QBPS_LOAD_CHILDREN), 0);
  ExpectSame(otherBack.get(), other.get());
}

}  // namespace
