// Environment: the table of named float variables an expression reads.
// Index i is the position at which a name was added and never changes;
// value i is the float at values[i]. The first 8 entries live inline, from
// the ninth both arrays move to the heap. Names compare case-insensitively
// and are owned copies, freed by Clear and the destructor. Add may move the
// values array: read `values` after it, never in the same expression.
#pragma once

#include <cstddef>
#include <cstdint>

class Environment {
 public:
  Environment();
  Environment(const Environment& other);
  Environment& operator=(const Environment&) = delete;
  virtual ~Environment();
  virtual void Clear();

  // Index of the first variable named `name` (any letter case), or -1.
  int32_t Find(const char* name) const;
  // Index of `name`, appending it with value 0 when it is new.
  int32_t Add(const char* name);
  // Adds every variable of `other` and copies its value; returns the last
  // index written (0 when `other` is empty).
  int32_t SetValues(const Environment& other);

  int32_t Count() const { return count; }
  const char* Name(int32_t index) const { return names[index]; }

  // Read by generated code at a fixed offset: keep these first.
  float* values;
  char** names;
  int32_t count;
  float inlineValues[8];
  char* inlineNames[8];
};

// Byte offset of the values pointer, as generated code addresses it.
constexpr size_t kEnvironmentValuesOffset = sizeof(void*);
