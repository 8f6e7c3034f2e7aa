// Helpers shared by the node-database tests: a scratch folder, owning
// references and an independent reader of the file layout.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "studio/properties/DBPropertySetContainer.h"

// Text built by appending to one string.
template <typename... T>
inline std::string Cat(const T&... parts) {
  // Appends from left to right, by the rules of string's +=. An integer is therefore added as one
  // character and not as digits: 65 becomes "A".
  std::string s;
  (s += ... += parts);
  return s;
}

class ScratchDir {
 public:
  ScratchDir() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/plvdbXXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Owns one reference. The constructor adopts a pointer without AddRef, and copying is disabled so
// that the reference is released once. operator& and out() expose the raw slot without releasing
// it, so use them on an empty Ref or the old object leaks.
template <typename T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  explicit Ref(T* adopt) : p(adopt) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { SafeRelease(p); }
  T* operator->() const { return p; }
  T** operator&() { return &p; }
  void** out() { return reinterpret_cast<void**>(&p); }
  void reset() { SafeRelease(p); }
};

// A file that cannot be opened gives an empty vector, so check the size before indexing.
inline std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  ::chmod(path.c_str(), 0644);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Little-endian and big-endian reads written from the format description,
// not through the code under test.
inline uint32_t LE32(const std::vector<uint8_t>& f, size_t at) {
  // The top byte is cast before the shift; as an int, a value of 0x80 or more would move into the
  // sign bit.
  return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | static_cast<uint32_t>(f[at + 3]) << 24;
}
inline uint16_t BE16(const std::vector<uint8_t>& f, size_t at) { return static_cast<uint16_t>(f[at] << 8 | f[at + 1]); }
// Returns the first four bytes of a block; with the default size, block 2 starts at byte 32768.
inline std::string Tag(const std::vector<uint8_t>& f, size_t block, size_t blockSize = 16384) {
  return std::string(f.begin() + static_cast<std::ptrdiff_t>(block * blockSize),
                     f.begin() + static_cast<std::ptrdiff_t>(block * blockSize + 4));
}

// Widens each byte by itself without decoding UTF-8, so pass ASCII text.
inline std::u16string U(const char* utf8) {
  std::u16string s;
  for (; *utf8; ++utf8) s.push_back(static_cast<char16_t>(*utf8));
  return s;
}
// The pointer borrows from s. A temporary such as W(u"x") lasts until the end of the full
// expression, which is enough for a call argument.
inline const WCHAR* W(const std::u16string& s) { return reinterpret_cast<const WCHAR*>(s.c_str()); }
