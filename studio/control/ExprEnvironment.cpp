/*
 * Stores the variables in two parallel arrays, which start inside the object and move to the heap
 * together. Entries below count are complete, each with an owned name, so Clear can release the
 * table at any moment, even from a copy that failed halfway. Growth, copying and clearing all tell
 * heap arrays from inline ones by comparing pointers.
 */
#include "studio/control/ExprEnvironment.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <new>


namespace {

char* CopyName(const char* name) {
  char* copy = strdup(name);
  if (!copy) throw std::bad_alloc();
  return copy;
}

}  // namespace

Environment::Environment() : values(inlineValues), names(inlineNames), count(0), inlineValues{}, inlineNames{} {}

Environment::Environment(const Environment& other) : Environment() {
  if (other.count > 8) {
    values = static_cast<float*>(std::malloc(sizeof(float) * static_cast<size_t>(other.count)));
    names = static_cast<char**>(std::calloc(static_cast<size_t>(other.count), sizeof(char*)));
    if (!values || !names) {
      std::free(values);
      std::free(names);
      // The default constructor has already completed, so this throw still runs the destructor,
      // which would free these pointers a second time.
      values = inlineValues;
      names = inlineNames;
      throw std::bad_alloc();
    }
  }
  for (int32_t i = 0; i < other.count; ++i) {
    values[i] = other.values[i];
    names[i] = CopyName(other.names[i]);
    // Raised one by one so that, if a later name copy throws, the destructor frees just the names
    // made so far.
    count = i + 1;
  }
}

Environment::~Environment() { Environment::Clear(); }

void Environment::Clear() {
  for (int32_t i = 0; i < count; ++i) std::free(names[i]);
  if (values != inlineValues) std::free(values);
  if (names != inlineNames) std::free(names);
  values = inlineValues;
  names = inlineNames;
  count = 0;
}

int32_t Environment::Find(const char* name) const {
  if (!name) return -1;
  for (int32_t i = 0; i < count; ++i) {
    if (strcasecmp(names[i], name) == 0) return i;
  }
  return -1;
}

int32_t Environment::Add(const char* name) {
  int32_t found = Find(name);
  if (found >= 0) return found;
  if (!name) return -1;
  char* copy = CopyName(name);
  // From the ninth name on, every new name reallocates both arrays at exactly one entry more: with
  // count 8, n is 9.
  if (count >= 8) {
    size_t n = static_cast<size_t>(count) + 1;
    float* newValues = static_cast<float*>(std::malloc(sizeof(float) * n));
    char** newNames = static_cast<char**>(std::malloc(sizeof(char*) * n));
    if (!newValues || !newNames) {
      std::free(newValues);
      std::free(newNames);
      std::free(copy);
      throw std::bad_alloc();
    }
    std::memcpy(newValues, values, sizeof(float) * static_cast<size_t>(count));
    std::memcpy(newNames, names, sizeof(char*) * static_cast<size_t>(count));
    if (values != inlineValues) std::free(values);
    if (names != inlineNames) std::free(names);
    values = newValues;
    names = newNames;
  }
  values[count] = 0.0f;
  names[count] = copy;
  return count++;
}

int32_t Environment::SetValues(const Environment& other) {
  int32_t last = 0;
  for (int32_t i = 0; i < other.count; ++i) {
    // Indexes may differ between the tables: entry 0 of `other` can land at 3 here.
    last = Add(other.names[i]);
    values[last] = other.values[i];
  }
  return last;
}
