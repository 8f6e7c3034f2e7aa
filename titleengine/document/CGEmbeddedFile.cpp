/*
 * Fills the object from disk or from bytes in memory, replacing the previous contents and zeroing
 * the counters either way.
 */
#include "titleengine/document/CGEmbeddedFile.h"

#include "titleengine/graphics/FileSystem.h"

void CGEmbeddedFile::LoadFromFile(const char* path, int* loaded) {
  *loaded = 0;
  name = path ? path : "";
  bytes.clear();
  listed = 0;
  useCount = 0;
  fileTime = 0;
  if (!path) return;
  FILE* f = CGFileSys::OpenForRead(path);
  if (!f) return;
  const int64_t size = CGFileSys::Seek(f, 0, 2);
  // The offset at the end is the size. An empty file, or one of exactly 2,400,000 bytes, is left
  // unread.
  if (size > 0 && size < kEmbeddedFileMaxBytes && CGFileSys::Seek(f, 0, 0) == 0) {
    bytes.resize(static_cast<size_t>(size));
    // A short read keeps no partial bytes.
    if (CGFileSys::Read(f, bytes.data(), static_cast<int32_t>(size)) == size) *loaded = 1;
    else bytes.clear();
  }
  CGFileSys::Close(f);
  if (*loaded) CGFileSys::GetFileTime(path, &fileTime);
}

void CGEmbeddedFile::InitFromMemory(const char* n, const uint8_t* b, int64_t size, uint64_t time) {
  name = n ? n : "";
  bytes.assign(b, b + (size > 0 ? size : 0));
  fileTime = time;
  listed = 0;
  useCount = 0;
}
