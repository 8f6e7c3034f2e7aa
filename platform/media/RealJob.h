// The RealProducer stand-in's property bags and job files. A job is a tree
// of bags: the job holds its "metadata" and "input" bags, "prefilter"s and
// "output" profiles; an output holds "destination"s and "audience"s; an
// audience holds "stream"s; a stream may hold its "streamContext". A .rpjf
// job file is UTF-8 XML with one element per bag (named by its kind) and
// one typed element per property, in order:
//   <job><string name="Title">...</string><output><uint name="outputWidth">320</uint>...
// Formatting a parsed file gives the same text again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/ResultCodes.h"
#include "platform/win32/Types.h"

namespace rp {

enum class ValueType { kString, kBool, kDouble, kUInt };

struct Value {
  ValueType type = ValueType::kString;
  std::string text;  // kString
  bool flag = false;
  double number = 0;
  uint32_t count = 0;
};

struct Bag {
  std::string kind;
  std::vector<std::pair<std::string, Value>> props;
  std::vector<Bag> children;

  const Value* Find(const std::string& name) const;
  bool GetString(const std::string& name, std::string* out) const;
  bool GetBool(const std::string& name, bool* out) const;
  bool GetDouble(const std::string& name, double* out) const;
  bool GetUInt(const std::string& name, uint32_t* out) const;
  void SetString(const std::string& name, std::string text);
  void SetBool(const std::string& name, bool flag);
  void SetDouble(const std::string& name, double number);
  void SetUInt(const std::string& name, uint32_t count);
  bool Remove(const std::string& name);
  std::vector<Bag*> Children(const std::string& kind);
  std::vector<const Bag*> Children(const std::string& kind) const;
  Bag* First(const std::string& kind);
  const Bag* First(const std::string& kind) const;
  Bag& Add(const std::string& kind);
};

// Bags of a file nest at most this deep; a file holds at most this many.
inline constexpr int kMaxJobDepth = 16;
inline constexpr size_t kMaxJobBags = 100000;

// S_OK; E_FAIL for text that is not a job file (a value that does not parse,
// a root other than "job", nesting too deep); the file errors of XmlDocument.
HRESULT ParseJob(const char* bytes, size_t count, Bag* job);
HRESULT ReadJobFile(const std::string& path, Bag* job);
std::string FormatJob(const Bag& job);
// Written beside the path and renamed over it.
HRESULT WriteJobFile(const std::string& path, const Bag& job);

}  // namespace rp
