// Small helpers of the show-model tests: a counted set and raw reads.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "studio/properties/Atom.h"
#include "studio/properties/Property.h"
#include "studio/properties/PropertySet.h"

namespace showtest {

// Lets tests reach property-set entries by plain name: the name becomes an atom, and the entry
// then moves as raw bytes through GetProp or SetProp. Read is the untyped base, ReadAs adds a size
// check on top of it, and Write is the typed way in.
inline QBAtom A(const char* name) { return AtomFromName(name); }

// Owns one reference; copying is off because two owners would release it twice.
class Set {
 public:
  Set() { EXPECT_EQ(CreateRegisteredPropertySet(&set_), 0); }
  ~Set() {
    if (set_) set_->Release();
  }
  Set(const Set&) = delete;
  Set& operator=(const Set&) = delete;
  IQBPropertySet* get() const { return set_; }
  IQBPropertySet* operator->() const { return set_; }

 private:
  IQBPropertySet* set_ = nullptr;
};

// Type and bytes of an entry; type 0 when absent.
struct Raw {
  int32_t type = 0;
  std::vector<uint8_t> bytes;
};

inline Raw Read(IQBPropertySet* set, const char* name, uint32_t index = 0) {
  Raw raw;
  uint32_t length = 0;
  // The null buffer asks only for type and length; the second call fetches the bytes.
  if (set->GetProp(&raw.type, index, A(name), nullptr, &length)) return Raw{};
  raw.bytes.resize(length);
  if (length) set->GetProp(&raw.type, index, A(name), raw.bytes.data(), &length);
  return raw;
}

template <typename T>
T ReadAs(IQBPropertySet* set, const char* name, uint32_t index = 0) {
  Raw raw = Read(set, name, index);
  T value{};
  EXPECT_EQ(raw.bytes.size(), sizeof(T)) << name;
  // A wrong size fails the test and returns a zeroed value.
  if (raw.bytes.size() == sizeof(T)) std::memcpy(&value, raw.bytes.data(), sizeof(T));
  return value;
}

template <typename T>
void Write(IQBPropertySet* set, const char* name, int32_t type, const T& value, uint32_t index = 0) {
  ASSERT_EQ(set->SetProp(type, index, A(name), &value, sizeof(T)), 0);
}

}  // namespace showtest
