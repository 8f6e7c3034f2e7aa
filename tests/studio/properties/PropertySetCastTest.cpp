// The property-set cast's typed access: exact number conversion, ranges,
// strings, pointers, definitions, text assignment and enumeration.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/studio/properties/TestSupport.h"
#include "tests/studio/properties/XmlSupport.h"

namespace {

// Gives each test a new set with a cast attached. Tests write raw entries through set_ and read
// them through cast_, or the other way round, so that neither side is checked only against itself.
class Cast : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreatePropertySetCast(&cast_), S_OK);
    cast_->Attach(set_.get());
  }
  // Runs before the members are destroyed, so the cast lets go of the set while set_ still holds
  // it.
  void TearDown() override { cast_->Release(); }

  template <typename T>
  void Store(int32_t type, const T& value, const char* name = "Value") {
    ASSERT_EQ(set_->SetProp(type, 0, A(name), &value, sizeof(value)), 0);
  }

  SetRef set_;
  IQBPropertySetCast* cast_ = nullptr;
};

// The answer for an entry of the wrong kind or size, in the number, range, string and pointer
// getters alike. QBPS_S_INEXACT differs: the entry is a number, but the requested type cannot hold
// it exactly.
constexpr HRESULT kNotNumber = QBPS_E_NOT_CHILD_SET;

// A conversion succeeds only if the target type can hold the very same value. Nothing is rounded,
// clamped or wrapped, and on any other result the caller's variable keeps what it had.
TEST_F(Cast, ConvertsNumbersOnlyWhenExact) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    int32_t type;
    // Raw bytes let a case store a size that does not match its type. QBATOM_INTEGER and
    // QBATOM_FLOAT take their width from the length, so 2 bytes read as an int16_t while 3 bytes
    // fit no integer. QBATOM_INT32 must have exactly 4.
    std::vector<uint8_t> bytes;
    char kind;  // the getter: b i8, i i32, u u32, L i64, f f32, d f64
    HRESULT code;
    // Compared only when code is 0. The finite values used there, such as 4294967295 and -2^63,
    // are exact as doubles.
    double value;
  };
  auto b = [](const auto& v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    return std::vector<uint8_t>(p, p + sizeof(v));
  };
  // The limits behind some rows: 300 exceeds the int8_t maximum of 127. 0.1 as a double has no
  // equal float, while 0.5 does. 16777217 is 2^24 + 1, one more than a float's 24-bit significand
  // can count to without gaps. 2^63 is one past the int64_t maximum, but -2^63 is its minimum. The
  // uint64_t maximum needs 64 significant bits and a double has 53.
  const Case cases[] = {
      {QBATOM_INT16, b(int16_t{300}), 'b', QBPS_S_INEXACT, 0},
      {QBATOM_INT16, b(int16_t{300}), 'd', 0, 300},
      {QBATOM_INT16, b(int16_t{-5}), 'b', 0, -5},
      {QBATOM_FLOAT64, b(0.1), 'f', QBPS_S_INEXACT, 0},
      {QBATOM_FLOAT64, b(0.5), 'f', 0, 0.5},
      {QBATOM_FLOAT64, b(1e300), 'f', QBPS_S_INEXACT, 0},
      {QBATOM_FLOAT64, b(-3.0), 'u', QBPS_S_INEXACT, 0},
      {QBATOM_FLOAT64, b(-3.0), 'b', 0, -3},
      {QBATOM_FLOAT64, b(4294967296.0), 'u', QBPS_S_INEXACT, 0},
      {QBATOM_FLOAT64, b(-9223372036854775808.0), 'L', 0, -9223372036854775808.0},
      {QBATOM_FLOAT64, b(9223372036854775808.0), 'L', QBPS_S_INEXACT, 0},
      {QBATOM_FLOAT64, b(nan), 'd', 0, nan},
      {QBATOM_FLOAT64, b(nan), 'f', QBPS_S_INEXACT, 0},
      {QBATOM_FLOAT32, b(2.5f), 'i', QBPS_S_INEXACT, 0},
      {QBATOM_FLOAT32, b(2.0f), 'i', 0, 2},
      {QBATOM_UINT32, b(uint32_t{0xFFFFFFFF}), 'i', QBPS_S_INEXACT, 0},
      {QBATOM_UINT32, b(uint32_t{0xFFFFFFFF}), 'L', 0, 4294967295.0},
      {QBATOM_UINT64, b(std::numeric_limits<uint64_t>::max()), 'd', QBPS_S_INEXACT, 0},
      {QBATOM_INT64, b(std::numeric_limits<int64_t>::min()), 'd', 0, -9223372036854775808.0},
      {QBATOM_INT64, b(int64_t{16777217}), 'f', QBPS_S_INEXACT, 0},
      {QBATOM_INTEGER, b(int16_t{-7}), 'i', 0, -7},
      {QBATOM_INTEGER, {1, 2, 3}, 'i', kNotNumber, 0},
      {QBATOM_FLOAT, b(1.25f), 'd', 0, 1.25},
      {QBATOM_INT32, {1, 2}, 'i', kNotNumber, 0},
      {QBATOM_BOOLEAN, b(int32_t{QBATOM_TRUE}), 'i', kNotNumber, 0},
      {QBATOM_UNSIGNED, b(uint32_t{1}), 'i', kNotNumber, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " getter " << c.kind);
    // Every pass overwrites the same entry, so its type and length change from case to case.
    ASSERT_EQ(set_->SetProp(c.type, 0, A("Value"), c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), 0);
    // No case expects 12345, so a result that was never assigned cannot pass.
    double got = 12345;
    HRESULT hr;
    switch (c.kind) {
      // Each getter starts from 99, and a nonzero result must leave that untouched.
      case 'b': { int8_t v = 99; hr = cast_->GetI8("Value", &v); if (!hr) got = v; else EXPECT_EQ(v, 99); break; }
      case 'i': { int32_t v = 99; hr = cast_->GetI32("Value", &v); if (!hr) got = v; else EXPECT_EQ(v, 99); break; }
      case 'u': { uint32_t v = 99; hr = cast_->GetU32("Value", &v); if (!hr) got = v; else EXPECT_EQ(v, 99u); break; }
      case 'L': {
        int64_t v = 99;
        hr = cast_->GetI64("Value", &v);
        if (!hr) got = static_cast<double>(v); else EXPECT_EQ(v, 99);
        break;
      }
      case 'f': { float v = 99; hr = cast_->GetF32("Value", &v); if (!hr) got = v; else EXPECT_EQ(v, 99); break; }
      default: { double v = 99; hr = cast_->GetF64("Value", &v); if (!hr) got = v; else EXPECT_EQ(v, 99); break; }
    }
    EXPECT_EQ(hr, c.code);
    if (hr == 0) {
      // NaN is unequal to itself, so EXPECT_EQ could not confirm it.
      if (std::isnan(c.value)) {
        EXPECT_TRUE(std::isnan(got));
      } else {
        EXPECT_EQ(got, c.value);
      }
    }
  }
}

TEST_F(Cast, AddressesByNameAtomIndexAndPosition) {
  // Storing at index 2 makes slots 0 to 2, of which only the last holds a value. Hence one
  // property but three slots below.
  ASSERT_EQ(cast_->SetI32(2u, "Slot", 7), 0);
  int32_t v = 0;
  EXPECT_EQ(cast_->GetI32(2u, A("Slot"), &v), 0);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(cast_->GetI32("Slot", &v), QBPS_E_NO_VALUE);  // index 0 has no value
  EXPECT_EQ(cast_->GetI32("bad-name", &v), QBPS_E_INVALIDARG);
  EXPECT_EQ(cast_->SetI32("bad-name", 1), QBPS_E_INVALIDARG);

  int32_t count = -1;
  ASSERT_EQ(cast_->GetCount(&count), 0);
  EXPECT_EQ(count, 1);
  uint32_t slots = 0;
  ASSERT_EQ(cast_->GetEntryCount(0, &slots), 0);
  EXPECT_EQ(slots, 3u);
  v = 0;
  // The index comes first and the property's position in the set second: slot 2 of the property at
  // position 0. In the next call position 5 is past the single property.
  EXPECT_EQ(cast_->GetI32At(2u, 0u, &v), 0);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(cast_->GetI32At(0u, 5u, &v), QBPS_E_BEYOND_END);

  QBPropertyDefinition d{};
  ASSERT_EQ(cast_->GetDefinition(2u, "Slot", &d), 0);
  // The flags tell which fields were filled in. For the empty slot 0 the call below fails, yet it
  // still delivers the slot count and the atom.
  EXPECT_EQ(d.flags, QBPD_SLOT_COUNT | QBPD_TYPE | QBPD_LENGTH | QBPD_ATOM);
  EXPECT_EQ(d.slotCount, 3u);
  EXPECT_EQ(d.atom, A("Slot"));
  EXPECT_EQ(d.type, QBATOM_INT32);
  EXPECT_EQ(d.length, 4u);
  QBPropertyDefinition atPosition{};
  EXPECT_EQ(cast_->GetDefinitionAt(0u, &atPosition), QBPS_E_NO_VALUE);  // index 0 again
  EXPECT_EQ(atPosition.flags, QBPD_SLOT_COUNT | QBPD_ATOM);
  EXPECT_EQ(cast_->GetDefinition("Slot", nullptr), QBPS_E_INVALIDARG);
}

TEST_F(Cast, ReadsRanges) {
  // A range is one entry holding two values in a row, low before high, so two int16_t make 4
  // bytes.
  const int16_t pair[] = {-5, 7};
  ASSERT_EQ(set_->SetProp(QBATOM_RANGE_INT16, 0, A("Range"), pair, 4), 0);
  int32_t low = 0, high = 0;
  ASSERT_EQ(cast_->GetRangeI32("Range", &low, &high), 0);
  EXPECT_EQ(low, -5);
  EXPECT_EQ(high, 7);
  uint8_t ulow = 9, uhigh = 9;
  // Both ends are converted before either is written. 7 would fit a uint8_t, but uhigh stays 9
  // because the low end fails.
  EXPECT_EQ(cast_->GetRangeU8("Range", &ulow, &uhigh), QBPS_S_INEXACT);  // -5 does not fit
  EXPECT_EQ(ulow, 9);
  EXPECT_EQ(uhigh, 9);

  ASSERT_EQ(cast_->SetRangeF64("FRange", 0.5, 1.5), 0);
  float flow = 0, fhigh = 0;
  ASSERT_EQ(cast_->GetRangeF32("FRange", &flow, &fhigh), 0);
  EXPECT_EQ(flow, 0.5f);
  EXPECT_EQ(fhigh, 1.5f);
  ASSERT_EQ(cast_->SetI32("Single", 1), 0);
  EXPECT_EQ(cast_->GetRangeI32("Single", &low, &high), kNotNumber);
}

TEST_F(Cast, StoresAndHandsOutStrings) {
  ASSERT_EQ(cast_->SetWideString("Wide", u"ABCD"), 0);
  int32_t type = 0;
  uint32_t length = 0;
  ASSERT_EQ(set_->GetProp(&type, 0, A("Wide"), nullptr, &length), 0);
  EXPECT_EQ(type, QBATOM_WCSTRING);
  // Four UTF-16 units of 2 bytes, without a terminator. The getter returns a new terminated array,
  // which the caller frees with delete[].
  EXPECT_EQ(length, 8u);
  WCHAR* wide = nullptr;
  ASSERT_EQ(cast_->GetWideString("Wide", &wide), 0);
  EXPECT_EQ(std::u16string(wide), u"ABCD");
  delete[] wide;
  char* narrow = nullptr;
  // Wide and narrow strings are not converted into each other.
  EXPECT_EQ(cast_->GetString("Wide", &narrow), kNotNumber);
  EXPECT_EQ(narrow, nullptr);
  ASSERT_EQ(cast_->SetString("Narrow", ""), 0);
  ASSERT_EQ(cast_->GetString("Narrow", &narrow), 0);
  EXPECT_STREQ(narrow, "");
  delete[] narrow;
}

TEST_F(Cast, AssignsNameValueTexts) {
  // The ":=" form also makes the entry read-only, which the SetString below runs into. The value
  // is kept as text, not as a number.
  ASSERT_EQ(cast_->Assign("Volume:=75"), 0);
  char* text = nullptr;
  ASSERT_EQ(cast_->GetString("VOLUME", &text), 0);
  EXPECT_STREQ(text, "75");
  delete[] text;
  EXPECT_EQ(cast_->SetString("Volume", "80"), QBPS_E_READONLY);
  // Only the first equals sign separates name and value, so later ones belong to the value. Wide
  // input is stored as a wide string.
  ASSERT_EQ(cast_->Assign(u"Title=a=b"), 0);
  WCHAR* wide = nullptr;
  ASSERT_EQ(cast_->GetWideString("Title", &wide), 0);
  EXPECT_EQ(std::u16string(wide), u"a=b");
  delete[] wide;
  EXPECT_EQ(cast_->Assign("no equals"), QBPS_E_NO_EQUALS);
  EXPECT_EQ(cast_->Assign(":=1"), QBPS_E_EMPTY_NAME);
  EXPECT_EQ(cast_->Assign((std::string(128, 'N') + "=1").c_str()), QBPS_E_NAME_TOO_LONG);
}

TEST_F(Cast, HandsOutPointersOnlyFromPointerEntries) {
  int target = 0;
  ASSERT_EQ(cast_->SetPointer("Pointer", &target), 0);
  void* p = nullptr;
  ASSERT_EQ(cast_->GetPointer("Pointer", &p), 0);
  EXPECT_EQ(p, &target);
  // A 64-bit integer could hold an address, but only an entry stored as a pointer is handed out as
  // one.
  ASSERT_EQ(cast_->SetI64("Wide", 0x1234), 0);
  EXPECT_EQ(cast_->GetPointer("Wide", &p), kNotNumber);
  SetRef child;
  ASSERT_EQ(SetChild(set_.get(), "Child", child.get()), 0);
  ULONG before = RefCount(child.get());
  EXPECT_EQ(cast_->GetPointer("Child", &p), kNotNumber);
  int64_t n = 0;
  EXPECT_EQ(cast_->GetI64("Child", &n), kNotNumber);
  EXPECT_EQ(RefCount(child.get()), before);  // the reads gave back the child's reference
}

TEST(CastObject, AnswersForItsSet) {
  IQBPropertySetCast* cast = nullptr;
  ASSERT_EQ(CreatePropertySetCast(&cast), S_OK);
  // Starts non-null to show that a refused query clears the output.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(cast->QueryInterface(IID_IQBPropertySet, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  int32_t v = 0;
  // Without a set attached, reads answer as if the value were missing.
  EXPECT_EQ(cast->GetI32("Any", &v), QBPS_E_NO_VALUE);
  SetRef set;
  cast->Attach(set.get());
  // The query yields the attached set itself, not the cast, with a reference that the caller must
  // release.
  ASSERT_EQ(cast->QueryInterface(IID_IQBPropertySet, &out), S_OK);
  EXPECT_EQ(out, set.get());
  static_cast<IQBPropertySet*>(out)->Release();
  // This count includes the reference taken by Attach, so releasing the cast must lower it by
  // exactly one.
  ULONG held = RefCount(set.get());
  cast->Release();
  EXPECT_EQ(RefCount(set.get()), held - 1);
}

}  // namespace
