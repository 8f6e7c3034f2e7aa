/*
 * Runs command-line image tools and turns both their output and our buffers into plain arrays that
 * tests can compare. RunTool is the base: the ImageMagick helpers call it, exchange pixels through
 * headerless raw files, and report a failed tool through their return value. ToRgba and ToRgba16
 * bring a buffer into the same channel order and top-first row order as those raw files.
 */
#include "tests/studio/imaging/ImageTestSupport.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "studio/imaging/PixelFormats.h"
#include "studio/imaging/RowConverters.h"

extern char** environ;

namespace imgtest {

bool HaveTool(const char* path) { return access(path, X_OK) == 0; }

int RunTool(const std::vector<std::string>& argv, std::string* output) {
  std::vector<char*> args;
  // The pointers refer into the strings of argv, which therefore have to stay alive and unchanged
  // until the spawn. The list must end with a null pointer.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipefd[2];
  if (pipe(pipefd) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both output streams go into one pipe, so messages and results arrive as a single text.
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipefd[0]);
  pid_t pid = 0;
  // No PATH search takes place, so the first argument must be a path to the program.
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to close its write end before reading, or the loop below would never see the
  // end of the data.
  close(pipefd[1]);
  std::string text;
  char chunk[4096];
  // Reads to the end before waiting. A child that filled the pipe would otherwise block on its
  // write while the parent blocked in waitpid.
  for (ssize_t n; (n = read(pipefd[0], chunk, sizeof(chunk))) > 0;) text.append(chunk, static_cast<size_t>(n));
  close(pipefd[0]);
  // Checked after the pipe is closed, so a failed spawn leaves no descriptors open. There is no
  // child to wait for in that case.
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  if (output) *output = text;
  // A non-zero exit still fills *output, which CompareAE depends on. A child ended by a signal
  // counts as -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

ImageBuffer NewBuffer(uint32_t width, uint32_t height, uint32_t format, uint32_t align, uint16_t flags) {
  ImageBuffer b;
  b.width = width;
  b.height = height;
  b.format = format;
  b.bytesPerPixel = static_cast<uint16_t>(ImageFormatBytesPerPixel(format));
  b.SetStrideAlignment(align);
  // Takes no arguments, so size, format, pixel size and alignment have to be in the buffer before
  // this call.
  b.AllocatePixels();
  b.flags |= flags;
  return b;
}

std::vector<uint8_t> ToRgba(const ImageBuffer& b) {
  std::vector<uint8_t> out(static_cast<size_t>(b.width) * b.height * 4);
  std::vector<uint8_t> argb(static_cast<size_t>(b.width) * 4);
  // Rows in another format pass through A8R8G8B8 first, while rows already in it skip that step.
  RowConverter toArgb = b.format == PixelFormat::A8R8G8B8 ? nullptr : GetRowConverter(PixelFormat::A8R8G8B8, b.format);
  for (uint32_t y = 0; y < b.height; ++y) {
    const uint8_t* row = b.PictureRow(y);
    if (toArgb) {
      toArgb(argb.data(), row, b.width);
      row = argb.data();
    }
    // A8B8G8R8 as a little-endian word lies in memory as R, G, B, A.
    GetRowConverter(PixelFormat::A8B8G8R8, PixelFormat::A8R8G8B8)(out.data() + static_cast<size_t>(y) * b.width * 4, row,
                                                                  b.width);
  }
  return out;
}

bool MagickRgba(const std::string& file, std::vector<uint8_t>* rgba, uint32_t* width, uint32_t* height) {
  std::string size;
  if (RunTool({"/usr/bin/identify", "-format", "%w %h", file}, &size) != 0) return false;
  unsigned w = 0, h = 0;
  if (std::sscanf(size.c_str(), "%u %u", &w, &h) != 2) return false;
  std::string raw = file + ".rgba";
  if (RunTool({"/usr/bin/convert", file, "-depth", "8", "rgba:" + raw}) != 0) return false;
  *rgba = ReadFile(raw);
  *width = w;
  *height = h;
  // The raw file has no header, so its length is the one sign that it is complete.
  return rgba->size() == static_cast<size_t>(w) * h * 4;
}

std::vector<uint16_t> ToRgba16(const ImageBuffer& b) {
  std::vector<uint16_t> out;
  out.reserve(static_cast<size_t>(b.width) * b.height * 4);
  for (uint32_t y = 0; y < b.height; ++y) {
    const uint8_t* row = b.PictureRow(y);
    for (uint32_t x = 0; x < b.width; ++x) {
      uint16_t px[4];
      if (b.format == PixelFormat::L16) {
        std::memcpy(px, row + 2 * x, 2);
        // Grey is repeated in the three colours with full alpha. Any other format is taken as four
        // 16-bit channels, already in R, G, B, A order.
        px[1] = px[2] = px[0];
        px[3] = 0xFFFF;
      } else {
        std::memcpy(px, row + 8 * x, 8);
      }
      out.insert(out.end(), px, px + 4);
    }
  }
  return out;
}

std::vector<uint16_t> MagickRgba16(const std::string& file) {
  const std::string raw = file + ".rgba16";
  // Low byte first matches the memory order of the host, so the bytes can be copied straight into
  // 16-bit values.
  if (RunTool({"/usr/bin/convert", file, "-depth", "16", "-endian", "LSB", "rgba:" + raw}) != 0) return {};
  std::vector<uint8_t> bytes = ReadFile(raw);
  std::vector<uint16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

int64_t CompareAE(const std::string& reference, const ImageBuffer& ours, const std::string& scratch) {
  WriteFile(scratch, ToRgba(ours));
  std::string output;
  std::string size = std::to_string(ours.width) + "x" + std::to_string(ours.height);
  int rc = RunTool({"/usr/bin/compare", "-metric", "AE", reference, "-size", size, "-depth", "8", "rgba:" + scratch,
                    "null:"},
                   &output);
  // compare exits with 0 for equal pictures and 1 for different ones, and both carry a valid
  // count. Higher codes are errors.
  if (rc < 0 || rc > 1) return -1;
  char* end = nullptr;
  double v = std::strtod(output.c_str(), &end);
  // No number at the start means the text is a message, not a count.
  if (end == output.c_str()) return -1;
  return static_cast<int64_t>(v);
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    sum += d * d;
  }
  // Equal data would divide by zero, so 99 stands for a perfect match. For scale, an error of 1 in
  // every byte gives about 48.1 dB.
  if (sum == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / sum);
}

std::vector<uint8_t> PnmPixels(const std::vector<uint8_t>& file, uint32_t* width, uint32_t* height) {
  std::string head(file.begin(), file.begin() + static_cast<ptrdiff_t>(std::min<size_t>(file.size(), 64)));
  unsigned w = 0, h = 0, maxval = 0;
  int consumed = 0;
  char magic[3] = {};
  if (std::sscanf(head.c_str(), "%2s %u %u %u%n", magic, &w, &h, &maxval, &consumed) != 4) return {};
  *width = w;
  *height = h;
  // A single whitespace byte separates the header from the pixels. For "P6\n67 45\n255\n" consumed
  // is 12 and the pixels start at byte 13.
  return std::vector<uint8_t>(file.begin() + consumed + 1, file.end());
}

}  // namespace imgtest
