/*
 * Stores a 32-bit picture per file as a raw header followed by its pixels, and reads it back at
 * the size the caller wants. PathFor derives the file's name from the page's, MakeHeader fills a
 * header, and Write puts both on disk through a temporary file. Read treats a missing, short or
 * foreign file as a blank picture, not an error; null means a size out of range or a bitmap that
 * could not be made.
 */
#include "titleengine/editor/PictureCache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "titleengine/graphics/TrackedAllocator.h"

namespace {

// The struct is written as it lies in memory, so changing its layout makes existing cache files
// unreadable.
constexpr size_t kHeaderBytes = sizeof(CGPiconInfo);

bool SideOk(int64_t v) { return v >= 1 && v <= PictureCache::kMaxSide; }

// Without memory for the block, the bitmap just goes without a header.
void Attach(CGBitmap* b, const CGPiconInfo& header) {
  auto* info = static_cast<CGPiconInfo*>(Mem_AllocZeroed(0, static_cast<int32_t>(kHeaderBytes)));
  if (!info) return;
  *info = header;
  b->SetPiconInfo(info);
}

CGBitmap* Blank(int32_t w, int32_t h, const CGPiconInfo& header) {
  CGBitmap* b = CGBitmap::Create(w, h, 32, "picture cache");
  if (!b) return nullptr;
  b->Fill(0);
  Attach(b, header);
  return b;
}

// Closes the file on each early return of Read.
struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

std::string PictureCache::PathFor(const std::string& pagePath) {
  // A dot counts only after the last slash: "a.b/page" becomes "a.b/page.pic", not "a.pic".
  const size_t slash = pagePath.find_last_of("/\\");
  const size_t dot = pagePath.rfind('.');
  const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                               ? pagePath.substr(0, dot)
                               : pagePath;
  return stem + ".pic";
}

CGPiconInfo PictureCache::MakeHeader(int32_t w, int32_t h, int32_t locale, const std::u16string& caption) {
  CGPiconInfo header{kPiconMagic, 1, w, h, 32, locale, {}};
  // One unit is held back, so the zeroed name always ends in a NUL.
  const size_t n = std::min(caption.size(), sizeof header.name / 2 - 1);
  std::memcpy(header.name, caption.data(), n * 2);
  return header;
}

CGBitmap* PictureCache::Read(int32_t w, int32_t h, const char* path, int32_t locale) {
  if (!SideOk(w) || !SideOk(h)) return nullptr;
  const CGPiconInfo fresh = MakeHeader(w, h, locale, u"");
  std::unique_ptr<FILE, FileCloser> f(path ? std::fopen(path, "rb") : nullptr);
  if (!f) return Blank(w, h, fresh);
  CGPiconInfo header{};
  // The sides come from the file and must be checked before they size the allocation.
  if (std::fread(&header, 1, kHeaderBytes, f.get()) != kHeaderBytes || header.magic != kPiconMagic ||
      !SideOk(header.width) || !SideOk(header.height))
    return Blank(w, h, fresh);
  const size_t bytes = static_cast<size_t>(header.width) * static_cast<size_t>(header.height) * 4;
  CGBitmap* file = CGBitmap::Create(header.width, header.height, 32, "picture cache file");
  if (!file || !file->pixels || std::fread(file->pixels, 1, bytes, f.get()) != bytes) {
    if (file) file->Delete();
    return Blank(w, h, fresh);
  }
  if (header.width == w && header.height == h) {
    Attach(file, header);
    return file;
  }
  // Each axis scales separately: 200 by 100 read as 100 by 100 uses 0.5 and 1.0.
  CGBitmap* scaled = file->CreateScaledCopy(static_cast<float>(static_cast<double>(w) / header.width),
                                            static_cast<float>(static_cast<double>(h) / header.height));
  file->Delete();
  CGBitmap* result = Blank(w, h, header);
  if (scaled && result) {
    // The scaled copy may differ from the requested size by rounding, so the blit is clipped to
    // both.
    const int32_t cw = std::min(scaled->width, w), ch = std::min(scaled->height, h);
    CGBitmap::Blit(scaled, 0, 0, cw, ch, result, 0, 0);
  }
  if (scaled) scaled->Delete();
  return result;
}

int32_t PictureCache::Write(const CGPiconInfo& header, const CGBitmap* b, const char* path) {
  if (!b || !path || !b->pixels || b->bitsPerPixel != 32) return 0;
  CGPiconInfo h = header;
  // The bitmap's own size wins over the header's, so header and pixel count agree.
  h.width = b->width;
  h.height = b->height;
  h.bitsPerPixel = 32;
  const std::string target(path);
  // In the target's folder, so the rename stays on one file system and readers see the old or the
  // new file whole.
  std::string temporary = target + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return 0;
  // mkstemp creates the file for its owner only.
  fchmod(fd, 0644);
  FILE* f = fdopen(fd, "wb");
  if (!f) {
    close(fd);
    unlink(temporary.c_str());
    return 0;
  }
  const size_t bytes = static_cast<size_t>(b->width) * static_cast<size_t>(b->height) * 4;
  bool ok = std::fwrite(&h, 1, kHeaderBytes, f) == kHeaderBytes && std::fwrite(b->pixels, 1, bytes, f) == bytes;
  // ok stands last so that the flush and sync run even after a failed write.
  ok = std::fflush(f) == 0 && fsync(fileno(f)) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  if (!ok || std::rename(temporary.c_str(), target.c_str()) != 0) {
    unlink(temporary.c_str());
    return 0;
  }
  return 1;
}
