// Shared helpers of the imaging tests: a memory stream, a scratch folder,
// the real tools that check our files, and pixel comparisons.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/Stream.h"
#include "tests/common/TempFolder.h"
#include "tests/studio/imaging/MemoryStream.h"
#include "studio/imaging/ImageBuffer.h"

namespace imgtest {

// Holds one reference and releases it.
template <typename T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p) : m_p(p) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (m_p) m_p->Release();
  }
  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  T** out() { return &m_p; }
  void** outVoid() { return reinterpret_cast<void**>(&m_p); }

 private:
  T* m_p = nullptr;
};

// A fresh folder under the system's temporary folder, removed with its files.
class TempDir {
 public:
  std::string Path(const std::string& name) const { return (m_folder.path() / name).string(); }

 private:
  plvtest::TempFolder m_folder{"plvimg"};
};

bool HaveTool(const char* path);
// Runs the program with the argument vector (no shell); stdout and stderr
// are captured into *output when given. Returns the exit status, or -1.
int RunTool(const std::vector<std::string>& argv, std::string* output = nullptr);
std::vector<uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<uint8_t>& data);

// A buffer of the format with its own pixel block (contents undefined);
// flags may add the bottom-up bit.
ImageBuffer NewBuffer(uint32_t width, uint32_t height, uint32_t format, uint32_t align = 4, uint16_t flags = 0);

// The picture as R, G, B, A rows, top row first.
std::vector<uint8_t> ToRgba(const ImageBuffer& buffer);
// ImageMagick's own decoding of a file as R, G, B, A (8 bits), with its size.
bool MagickRgba(const std::string& file, std::vector<uint8_t>* rgba, uint32_t* width, uint32_t* height);
// 16-bit R, G, B, A of an L16 or A16B16G16R16 buffer, top row first.
std::vector<uint16_t> ToRgba16(const ImageBuffer& buffer);
// ImageMagick's 16-bit decoding of a file as R, G, B, A.
std::vector<uint16_t> MagickRgba16(const std::string& file);
// `compare -metric AE` between a file and our decoded picture: the number of
// differing pixels, or -1 when the tool fails.
int64_t CompareAE(const std::string& reference, const ImageBuffer& ours, const std::string& scratch);
double Psnr(const uint8_t* a, const uint8_t* b, size_t n);
// The pixel bytes of a binary PPM or PGM file, with its size.
std::vector<uint8_t> PnmPixels(const std::vector<uint8_t>& file, uint32_t* width, uint32_t* height);

}  // namespace imgtest
