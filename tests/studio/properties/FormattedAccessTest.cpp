// psetf and pgetf: paths into child sets, conversion letters, strings with
// widths, argument checks and format errors.
#include <gtest/gtest.h>

#include <cstring>

#include "studio/properties/FormattedAccess.h"
#include "tests/studio/properties/TestSupport.h"

namespace {

// The defaults, type 0 and no bytes, are what Read returns for a missing property.
struct Stored {
  int32_t type = 0;
  std::vector<uint8_t> bytes;
};

Stored Read(IQBPropertySet* s, const char* name, uint32_t index = 0) {
  Stored out;
  uint32_t length = 0;
  // Asks for the length first, with a null buffer, and then reads the data into a buffer of that
  // size. An empty value skips the second call but keeps its type.
  if (s->GetProp(&out.type, index, A(name), nullptr, &length) != 0) return out;
  out.bytes.resize(length);
  if (length) s->GetProp(&out.type, index, A(name), out.bytes.data(), &length);
  return out;
}

TEST(FormattedAccess, WalksIntoChildSetsCreatingThemForStores) {
  SetRef s;
  // The part before the dot names a child set and its index; the part after it names the property
  // inside. The store creates EffectSet because it does not exist yet.
  ASSERT_EQ(psetf(s.get(), "EffectSet[0].Id%i", 17), 0);
  IQBPropertySet* effect = GetChild(s.get(), "EffectSet");
  ASSERT_NE(effect, nullptr);
  EXPECT_EQ(GetInt(effect, "Id"), 17);
  // GetChild returned a counted reference, which is given back here.
  effect->Release();
  int32_t id = 0;
  ASSERT_EQ(pgetf(s.get(), "EffectSet[0].Id%i", &id), 0);
  EXPECT_EQ(id, 17);
  EXPECT_EQ(pgetf(s.get(), "Missing[0].Id%i", &id), QBPS_E_NO_PROPERTY);  // reads create nothing
  EXPECT_EQ(GetChild(s.get(), "Missing"), nullptr);

  // A star takes its number from the arguments, in the order of the format. The store uses 2 as
  // the index and then the text; the read below uses 2 as the index, 32 as the width and then the
  // buffer.
  ASSERT_EQ(psetf(s.get(), "DX.SoundDevices[*].DriverName%S", 2, u"Speakers"), 0);
  WCHAR name[32] = {};
  ASSERT_EQ(pgetf(s.get(), "DX.SoundDevices[*].DriverName%*S", 2, 32, name), 0);
  EXPECT_EQ(std::u16string(name), u"Speakers");

  // Plain holds an integer, so a path through it is refused for stores as well as reads. The store
  // does not replace the integer with a new child set.
  ASSERT_EQ(SetInt(s.get(), "Plain", 5), 0);
  EXPECT_EQ(psetf(s.get(), "Plain.Inner%i", 1), QBPS_E_NOT_CHILD_SET);
  EXPECT_EQ(pgetf(s.get(), "Plain.Inner%i", &id), QBPS_E_NOT_CHILD_SET);
}

TEST(FormattedAccess, StoresEachLetterWithItsType) {
  SetRef s;
  const GUID guid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  int target = 0;
  // The letter decides the stored type and size, not the argument: -3 arrives as an int, but %w
  // keeps two bytes of it.
  ASSERT_EQ(psetf(s.get(), "B8%b U8%ub W%w UW%uw I%i UI%ui L%L UL%uL F%f D%d T%B N%B A%a C%C X%D P%P G%g", -2, 255,
                  -3, 65535, -4, 4000000000u, int64_t{-5}, uint64_t{6}, 1.5, 0.25, 5, 0, QBATOM_TRUE, 0xFF102030u,
                  0xDEADBEEFu, &target, guid),
            0);
  struct Expect {
    const char* name;
    int32_t type;
    uint32_t length;
  } expects[] = {
      {"B8", QBATOM_INT8, 1},     {"U8", QBATOM_UINT8, 1},      {"W", QBATOM_INT16, 2},
      {"UW", QBATOM_UINT16, 2},   {"I", QBATOM_INT32, 4},       {"UI", QBATOM_UINT32, 4},
      {"L", QBATOM_INT64, 8},     {"UL", QBATOM_UINT64, 8},     {"F", QBATOM_FLOAT32, 4},
      {"D", QBATOM_FLOAT64, 8},   {"T", QBATOM_BOOLEAN, 4},     {"N", QBATOM_BOOLEAN, 4},
      {"A", QBATOM_ATOM, 4},      {"C", QBATOM_ARGB32, 4},      {"X", QBATOM_DATA, 4},
      {"P", QBATOM_POINTER, sizeof(void*)}, {"G", QBATOM_GUID, 16},
  };
  for (const Expect& e : expects) {
    SCOPED_TRACE(e.name);
    Stored v = Read(s.get(), e.name);
    EXPECT_EQ(v.type, e.type);
    EXPECT_EQ(v.bytes.size(), e.length);
  }
  // -2 in eight bits is 0xFE.
  EXPECT_EQ(Read(s.get(), "B8").bytes[0], 0xFE);
  EXPECT_EQ(GetInt(s.get(), "T"), QBATOM_TRUE);  // 5 is true
  EXPECT_EQ(GetInt(s.get(), "N"), QBATOM_FALSE);
  float f = 0;
  std::memcpy(&f, Read(s.get(), "F").bytes.data(), 4);
  EXPECT_EQ(f, 1.5f);

  // Reading them back.
  int8_t b8 = 0;
  uint32_t ui = 0;
  int64_t l = 0;
  double d = 0;
  // Both flags start as the opposite of the expected value, so the checks fail if the read leaves
  // them alone.
  bool t = false, n = true;
  void* p = nullptr;
  GUID g = {};
  ASSERT_EQ(pgetf(s.get(), "B8%b UI%ui L%L D%d T%B N%B P%P G%g", &b8, &ui, &l, &d, &t, &n, &p, &g), 0);
  EXPECT_EQ(b8, -2);
  EXPECT_EQ(ui, 4000000000u);
  EXPECT_EQ(l, -5);
  EXPECT_EQ(d, 0.25);
  EXPECT_TRUE(t);
  EXPECT_FALSE(n);
  EXPECT_EQ(p, &target);
  EXPECT_EQ(g, guid);
}

TEST(FormattedAccess, ReadsTheStoredBytesWhateverTheirType) {
  SetRef s;
  // 0x3FC00000 is the bit pattern of 1.5f: the exponent field is 127, which scales by 1, and the
  // top fraction bit adds a half.
  ASSERT_EQ(SetInt(s.get(), "Int", 0x3FC00000), 0);
  float f = 0;
  ASSERT_EQ(pgetf(s.get(), "Int%f", &f), 0);
  EXPECT_EQ(f, 1.5f);  // the four bytes, not a conversion
  // Starts true to show that a read of a missing property still sets the flag to false.
  bool flag = true;
  EXPECT_EQ(pgetf(s.get(), "Absent%B", &flag), QBPS_E_NO_PROPERTY);
  EXPECT_FALSE(flag);
}

// "%b" is an 8-bit integer; a flag passed for it is stored as 1 or 0 and
// read back as a flag.
TEST(FormattedAccess, TheByteLetterServesFlags) {
  SetRef s;
  ASSERT_EQ(psetf(s.get(), "AbortGraph%b", true), 0);
  Stored v = Read(s.get(), "AbortGraph");
  EXPECT_EQ(v.type, QBATOM_INT8);
  EXPECT_EQ(v.bytes, std::vector<uint8_t>{1});
  // Stores 2, a byte that is neither 0 nor 1, to tell the two reads apart: a bool destination gets
  // true, while a uint8_t gets the number itself.
  ASSERT_EQ(psetf(s.get(), "Odd%b", 2), 0);
  bool abort = false;
  ASSERT_EQ(pgetf(s.get(), "Odd%b", &abort), 0);
  EXPECT_TRUE(abort);  // any nonzero byte, and always a valid bool
  uint8_t byte = 0;
  ASSERT_EQ(pgetf(s.get(), "Odd%b", &byte), 0);
  EXPECT_EQ(byte, 2);
  // Starts at 7 so that the check after the refused read can tell that nothing was written.
  int32_t wide = 7;
  EXPECT_EQ(pgetf(s.get(), "Odd%b", &wide), QBPS_E_INVALIDARG);  // a 4-byte destination for 1 byte
  EXPECT_EQ(wide, 7);
}

TEST(FormattedAccess, BoundsStringsByWidthAndBuffer) {
  SetRef s;
  // For a store the width is the largest number of characters taken, so "abcdef" becomes the three
  // bytes a, b, c with no terminator. A null text is stored as an empty value and is not an error.
  ASSERT_EQ(psetf(s.get(), "Length%L Command%3s ContentString%s", int64_t{9}, "abcdef", nullptr), 0);
  EXPECT_EQ(Read(s.get(), "Command").bytes, (std::vector<uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(Read(s.get(), "Command").type, QBATOM_STRING);
  EXPECT_EQ(Read(s.get(), "ContentString").bytes.size(), 0u);
  ASSERT_EQ(psetf(s.get(), "A%iB%i", 1, 2), 0);  // two items without white space between them
  EXPECT_EQ(GetInt(s.get(), "B"), 2);

  // For a read the width counts the terminator too: %3s gives two characters and the closing zero,
  // "ab".
  char small[3] = {'x', 'x', 'x'};
  ASSERT_EQ(pgetf(s.get(), "Command%3s", small), 0);
  EXPECT_STREQ(small, "ab");
  ASSERT_EQ(psetf(s.get(), "Title%S", u"A long title"), 0);
  // Room for four characters and the terminator, hence "A lo".
  WCHAR buffer[5];
  ASSERT_EQ(pgetf(s.get(), "Title%S", buffer), 0);  // the array bounds the read
  EXPECT_EQ(std::u16string(buffer), u"A lo");
  ASSERT_EQ(pgetf(s.get(), "Title%256S", buffer), 0);  // a width beyond the array is cut to it
  EXPECT_EQ(std::u16string(buffer), u"A lo");
  std::u16string whole;
  ASSERT_EQ(pgetf(s.get(), "Title%S", &whole), 0);
  EXPECT_EQ(whole, u"A long title");
  // Through a pointer the array size is lost, so the format has to supply a width. With %*S and 3,
  // two characters and the terminator are written.
  WCHAR* pointer = buffer;
  EXPECT_EQ(pgetf(s.get(), "Title%S", pointer), QBPS_E_INVALIDARG);  // no width for a pointer
  ASSERT_EQ(pgetf(s.get(), "Title%*S", 3, pointer), 0);
  EXPECT_EQ(std::u16string(buffer), u"A ");
  EXPECT_EQ(pgetf(s.get(), "Title%0S Title%S", pointer, nullptr), 0);  // width 0 and a null buffer skip
  // Puts old content into the buffer, so that the empty text after the failed read is seen to come
  // from pgetf.
  buffer[0] = u'z';
  EXPECT_EQ(pgetf(s.get(), "Nothing%S", buffer), QBPS_E_NO_PROPERTY);
  EXPECT_EQ(buffer[0], 0);  // a failed string read leaves an empty text
  std::string narrow;
  EXPECT_EQ(pgetf(s.get(), "Title%s", &whole), QBPS_E_INVALIDARG);  // a wide string for a narrow letter
  ASSERT_EQ(pgetf(s.get(), "Command%s", &narrow), 0);
  EXPECT_EQ(narrow, "abc");
}

TEST(FormattedAccess, ChildSetsAndPointersComeOnlyFromTheirOwnTypes) {
  SetRef s;
  SetRef child;
  // The small letter %p carries a child set, whereas %P carries a plain pointer. Neither can be
  // read from a number.
  ASSERT_EQ(psetf(s.get(), "Child%p", child.get()), 0);
  IQBPropertySet* got = nullptr;
  ASSERT_EQ(pgetf(s.get(), "Child%p", &got), 0);
  EXPECT_EQ(got, child.get());
  // Reading a child set hands the caller a reference of its own, which must be released.
  got->Release();
  // An int64 has the size of a pointer on 64-bit platforms, so a check of the size alone would let
  // this number through as an address.
  ASSERT_EQ(psetf(s.get(), "Number%L", int64_t{0x12345678}), 0);
  got = nullptr;
  EXPECT_EQ(pgetf(s.get(), "Number%p", &got), QBPS_E_NOT_CHILD_SET);
  EXPECT_EQ(got, nullptr);
  void* p = nullptr;
  EXPECT_EQ(pgetf(s.get(), "Number%P", &p), QBPS_E_NOT_CHILD_SET);
  EXPECT_EQ(p, nullptr);
  // Compared again after the refused read, to show that the failure did not keep an extra
  // reference to the child.
  ULONG held = RefCount(child.get());
  int64_t raw = 0;
  EXPECT_EQ(pgetf(s.get(), "Child%L", &raw), QBPS_E_NOT_CHILD_SET);
  EXPECT_EQ(RefCount(child.get()), held);
}

TEST(FormattedAccess, RefusesBadFormatsAndArguments) {
  SetRef s;
  int32_t v = 0;
  // Covers an index that is not closed, not a number or empty, a missing name, an unknown letter,
  // no conversion at all, a path that ends in a dot, a hyphen in a name and an index too large for
  // 32 bits.
  const char* formats[] = {"A[*%i", "A[x]%i", "A[]%i", "%i", "[1]%i", "A%q", "A", "A.%i", "bad-name%i",
                           "A[99999999999]%i"};
  for (const char* f : formats) {
    SCOPED_TRACE(f);
    // Two integers are enough even for a format with a starred index, so the refusal is due to the
    // format and not to a shortage of arguments.
    EXPECT_EQ(psetf(s.get(), f, 1, 2), QBPS_E_INVALIDARG);
    EXPECT_EQ(pgetf(s.get(), f, 1, &v), QBPS_E_INVALIDARG);
  }
  EXPECT_EQ(psetf(s.get(), "A%i"), QBPS_E_INVALIDARG);          // no argument
  EXPECT_EQ(psetf(s.get(), "A%i", "text"), QBPS_E_INVALIDARG);  // a text for a number
  EXPECT_EQ(psetf(s.get(), "A%S", "narrow"), QBPS_E_INVALIDARG);
  EXPECT_EQ(psetf(s.get(), "A%g", 1), QBPS_E_INVALIDARG);
  int16_t small = 0;
  EXPECT_EQ(pgetf(s.get(), "A%i", &small), QBPS_E_INVALIDARG);  // a destination of the wrong size
  // A null set has its own error code, different from the one for bad arguments. An empty format,
  // by contrast, succeeds and stores nothing.
  EXPECT_EQ(psetf(nullptr, "A%i", 1), QBPS_E_NO_VALUE);
  EXPECT_EQ(psetf(s.get(), ""), 0);
  EXPECT_EQ(psetf(s.get(), "A%i \t\r\n", 3), 0);  // white space after the last item
  EXPECT_EQ(GetInt(s.get(), "A"), 3);
  // The items before a failing one stay stored.
  EXPECT_EQ(psetf(s.get(), "First%i Second%q", 1, 2), QBPS_E_INVALIDARG);
  // Items are stored one after another as the format is read, with no check of the whole format
  // beforehand and no undo. A caller that gets an error must expect a partly updated set.
  EXPECT_EQ(GetInt(s.get(), "First"), 1);
}

}  // namespace
