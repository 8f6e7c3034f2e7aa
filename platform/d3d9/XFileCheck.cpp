#include "platform/d3d9/XFileCheck.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace d3d9 {
namespace {

bool Delimiter(char c) { return c != 0 && std::strchr(" \t\r\n{};,\"#", c) != nullptr; }

// Tokens of a text X file: names and numbers, strings, and the single
// characters { } ; , (comments skipped).
class Tokens {
 public:
  Tokens(const char* text, size_t size) : p_(text), end_(text + size) {}
  // A string ran into a line break, a NUL or the end of the file.
  bool SawUnendedString() const { return unended_; }
  bool Next(std::string* token) {
    token->clear();
    for (;;) {
      while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r' || *p_ == '\n')) ++p_;
      if (p_ < end_ && (*p_ == '#' || (*p_ == '/' && p_ + 1 < end_ && p_[1] == '/'))) {
        while (p_ < end_ && *p_ != '\n') ++p_;
        continue;
      }
      break;
    }
    if (p_ >= end_) return false;
    char c = *p_;
    if (c == '{' || c == '}' || c == ';' || c == ',') {
      token->push_back(c);
      ++p_;
      return true;
    }
    if (c == '"') {  // a string stays on its line (the library splits it elsewhere)
      const char* start = p_++;
      while (p_ < end_ && *p_ != '"' && *p_ != '\n' && *p_ != '\r' && *p_ != 0) ++p_;
      if (p_ < end_ && *p_ == '"') {
        ++p_;
      } else {
        unended_ = true;
      }
      token->assign(start, p_);
      return true;
    }
    // Any other run of characters, at least one (NUL bytes included).
    const char* start = p_++;
    while (p_ < end_ && !Delimiter(*p_)) ++p_;
    token->assign(start, p_);
    return true;
  }

 private:
  const char* p_;
  const char* end_;
  bool unended_ = false;
};

bool Number(const std::string& t, uint64_t* out) {
  if (t.empty() || t.size() > 9) return false;
  uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  *out = v;
  return true;
}

// The next token that is not a separator.
bool Value(Tokens& in, std::string* t) {
  while (in.Next(t))
    if (*t != ";" && *t != ",") return true;
  return false;
}

// Skips a data object whose opening brace has been read.
bool SkipObject(Tokens& in) {
  std::string t;
  int depth = 1;
  while (depth > 0 && in.Next(&t)) {
    if (t == "{") ++depth;
    if (t == "}") --depth;
  }
  return depth == 0;
}

bool MaterialList(Tokens& in, std::vector<std::string>* references) {
  std::string t;
  // An optional name, then the brace.
  if (!in.Next(&t)) return false;
  if (t != "{" && (!in.Next(&t) || t != "{")) return false;
  uint64_t count = 0, indexes = 0;
  if (!Value(in, &t) || !Number(t, &count) || !Value(in, &t) || !Number(t, &indexes)) return false;
  if (count == 0 || indexes == 0) return false;
  for (uint64_t i = 0; i < indexes; ++i) {
    uint64_t index = 0;
    if (!Value(in, &t) || !Number(t, &index) || index >= count) return false;
  }
  uint64_t materials = 0;
  while (in.Next(&t)) {
    if (t == ";") continue;
    if (t == "}") return materials == count;
    if (t == "{") {  // a reference: { name }
      if (!in.Next(&t) || t == "}" || t == "{") return false;
      references->push_back(t);
      if (!in.Next(&t) || t != "}") return false;
      ++materials;
    } else if (t == "Material") {
      if (!in.Next(&t)) return false;
      if (t != "{" && (!in.Next(&t) || t != "{")) return false;
      if (!SkipObject(in)) return false;
      ++materials;
    } else {
      return false;
    }
  }
  return false;
}

bool Float(const std::string& t) {
  if (t.empty() || t.size() > 64) return false;
  char* end = nullptr;
  std::strtod(t.c_str(), &end);
  return end && *end == 0;
}

// An object's optional name and its opening brace.
bool Open(Tokens& in) {
  std::string t;
  if (!in.Next(&t)) return false;
  return t == "{" || (in.Next(&t) && t == "{");
}

// count, then count elements of `values` numbers each.
bool Vectors(Tokens& in, uint64_t limit, uint64_t values, uint64_t* count) {
  std::string t;
  if (!Value(in, &t) || !Number(t, count) || *count > limit) return false;
  for (uint64_t i = 0; i < *count * values; ++i)
    if (!Value(in, &t) || !Float(t)) return false;
  return true;
}

// count, then count faces of k >= 3 indexes below `vertices` each.
bool Faces(Tokens& in, uint64_t limit, uint64_t vertices, uint64_t* count) {
  std::string t;
  if (!Value(in, &t) || !Number(t, count) || *count > limit) return false;
  for (uint64_t f = 0; f < *count; ++f) {
    uint64_t k = 0;
    if (!Value(in, &t) || !Number(t, &k) || k < 3 || k > limit) return false;
    for (uint64_t i = 0; i < k; ++i) {
      uint64_t index = 0;
      if (!Value(in, &t) || !Number(t, &index) || index >= vertices) return false;
    }
  }
  return true;
}

// The rest of an object after its own data: nested objects up to the
// closing brace, the mesh's own kinds checked.
bool Mesh(Tokens& in, uint64_t limit, std::vector<std::string>* references) {
  uint64_t vertices = 0, faces = 0;
  if (!Open(in) || !Vectors(in, limit, 3, &vertices) || !Faces(in, limit, vertices, &faces)) return false;
  std::string t;
  while (in.Next(&t)) {
    if (t == ";" || t == ",") continue;
    if (t == "}") return true;
    if (t == "MeshMaterialList") {
      if (!MaterialList(in, references)) return false;
    } else if (t == "MeshNormals") {
      uint64_t normals = 0, normalFaces = 0;
      if (!Open(in) || !Vectors(in, limit, 3, &normals) || !Faces(in, limit, normals, &normalFaces) ||
          normalFaces != faces || !SkipObject(in))
        return false;
    } else if (t == "MeshTextureCoords") {
      uint64_t coords = 0;
      if (!Open(in) || !Vectors(in, limit, 2, &coords) || coords != vertices || !SkipObject(in)) return false;
    } else if (t == "{") {
      if (!SkipObject(in)) return false;
    } else {
      if (!Open(in) || !SkipObject(in)) return false;
    }
  }
  return false;
}

}  // namespace

bool XFileMeshesSound(const uint8_t* data, size_t size) {
  if (size < 16 || std::memcmp(data, "xof ", 4) != 0 || std::memcmp(data + 8, "txt ", 4) != 0) return true;
  Tokens in(reinterpret_cast<const char*>(data) + 16, size - 16);
  const uint64_t limit = size / 2;
  std::string t;
  std::vector<std::string> materials, references;
  while (in.Next(&t)) {
    if (t == "template") {  // template definitions declare, they hold no data
      if (!Open(in) || !SkipObject(in)) return false;
    } else if (t == "Material") {  // a named material that lists may refer to
      if (!in.Next(&t)) return false;
      if (t != "{") {
        materials.push_back(t);
        if (!in.Next(&t) || t != "{") return false;
      }
      if (!SkipObject(in)) return false;
    } else if (t == "Mesh") {
      if (!Mesh(in, limit, &references)) return false;
    } else if (t == "MeshMaterialList" || t == "MeshNormals" || t == "MeshTextureCoords") {
      return false;  // only inside a mesh
    }
  }
  if (in.SawUnendedString()) return false;
  // The library dereferences a material it cannot find by name.
  for (const std::string& name : references)
    if (std::find(materials.begin(), materials.end(), name) == materials.end()) return false;
  return true;
}

}  // namespace d3d9
