// A bounds-checked reader of the AMF0 values RTMP servers send in their
// command replies: numbers, booleans, strings and long strings, objects and
// ECMA arrays (nested at most 16 deep), strict arrays, null, undefined and
// dates. Anything else, a length past the end or too many values ends the
// read with an error; nothing is read outside the given bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plv::rtmp {

struct Amf0Value {
  enum Kind : uint8_t { kNumber, kBoolean, kString, kObject, kNull, kUndefined, kArray, kDate };
  Kind kind = kUndefined;
  double number = 0;
  bool boolean = false;
  std::string text;
  // Objects and ECMA arrays: names[i] names items[i]; strict arrays: items.
  std::vector<std::string> names;
  std::vector<Amf0Value> items;

  // The property's value, or null.
  const Amf0Value* Find(const std::string& name) const;
  // The property's text, or "" when missing or not a string.
  std::string Text(const std::string& name) const;
};

// Reads every value of a command payload; false on malformed input (the
// values read before it stay in *values).
bool ReadAmf0Values(const uint8_t* data, size_t size, std::vector<Amf0Value>* values);

}  // namespace plv::rtmp
