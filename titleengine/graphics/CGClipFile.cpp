/*
 * Stores uncompressed 4:2:2 video frames in one file, a fixed header followed by equal-sized
 * frames, and turns frame buffers into 32-bit bitmap pixels. Transfers are overlapped and run one
 * at a time: a read or write sets the file offset and starts the operation, and Wait must collect
 * its result before the next can start. Init has to come before Open, because the frame size and
 * count derive from the dimensions it sets.
 */
#include "titleengine/graphics/CGClipFile.h"

#include <algorithm>
#include <cstring>

#include "platform/win32/Sync.h"
#include "platform/win32/WideChar.h"
#include "titleengine/graphics/CGBitmap.h"

void CGClipFile::Init(int32_t w, int32_t h) {
  width = std::max(w, 0);
  height = std::max(h, 0);
  // Two bytes per pixel: 720 × 576 gives 829440 bytes a frame.
  frameBytes = static_cast<int64_t>(width) * height * 2;
  lineBytes = kLineBytes;
  lowerFieldFirst = height >= 500;
}

int CGClipFile::Open(const char* name, HANDLE event, bool create) {
  Close();
  if (!name || std::strlen(name) > kMaxPath) return 0;
  event_ = event;
  path = name;
  const std::u16string wide = Utf8ToUtf16(path);
  // Share mode 0 keeps the file exclusive while open, and OPEN_ALWAYS keeps the contents of an
  // existing one.
  file_ = CreateFileW(wide.c_str(), GENERIC_READ | (create ? GENERIC_WRITE : 0), 0, nullptr,
                      create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (file_ == INVALID_HANDLE_VALUE) return 0;
  Rewind();
  LARGE_INTEGER size{};
  fileSize = GetFileSizeEx(file_, &size) ? size.QuadPart : 0;
  frameBytes = static_cast<int64_t>(width) * height * 2;
  // The division drops an incomplete last frame.
  frameCount = fileSize > kHeaderBytes && frameBytes > 0 ? (fileSize - kHeaderBytes) / frameBytes : 0;
  lineBytes = kLineBytes;
  return 1;
}

void CGClipFile::Close() {
  if (file_ == INVALID_HANDLE_VALUE) return;
  // The system still uses the buffer and overlapped_ until the transfer ends, so it is waited for
  // before the handle goes.
  if (pending_) Wait();
  CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
}

void CGClipFile::Delete() {
  // Noted first because Close clears the handle; the file can't be deleted while held open
  // unshared.
  const bool had = IsOpen();
  Close();
  if (had && !path.empty()) DeleteFileW(Utf8ToUtf16(path).c_str());
}

void CGClipFile::SetOffset(uint32_t low, uint32_t high) {
  overlapped_.Offset = low;
  overlapped_.OffsetHigh = high;
}

void CGClipFile::SeekFrame(int64_t n) {
  const uint64_t offset = static_cast<uint64_t>(kHeaderBytes + n * frameBytes);
  SetOffset(static_cast<uint32_t>(offset), static_cast<uint32_t>(offset >> 32));
}

int CGClipFile::Start(bool write, void* buffer, DWORD bytes) {
  if (!IsOpen() || !buffer || pending_) return 0;
  overlapped_.Internal = overlapped_.InternalHigh = 0;
  overlapped_.hEvent = event_;
  pendingBytes_ = bytes;
  const BOOL done = write ? WriteFile(file_, buffer, bytes, nullptr, &overlapped_)
                          : ReadFile(file_, buffer, bytes, nullptr, &overlapped_);
  // An immediate success counts as pending too, so callers finish both cases through Wait.
  if (!done && GetLastError() != ERROR_IO_PENDING) return 0;
  pending_ = true;
  return 1;
}

int CGClipFile::ReadFrameAsync(int64_t n, void* buffer) {
  if (!HoldsFrame(n) || frameBytes > 0xFFFFFFFFll) return 0;
  SeekFrame(n);
  return Start(false, buffer, static_cast<DWORD>(frameBytes));
}

int CGClipFile::WriteFrameAsync(int64_t n, const void* buffer) {
  // The last test keeps the end of frame n, header included, within 64 bits.
  if (n < 0 || frameBytes <= 0 || frameBytes > 0xFFFFFFFFll || n > (INT64_MAX - kHeaderBytes) / frameBytes - 1)
    return 0;
  SeekFrame(n);
  if (!Start(true, const_cast<void*>(buffer), static_cast<DWORD>(frameBytes))) return 0;
  frameCount = std::max(frameCount, n + 1);
  fileSize = std::max(fileSize, kHeaderBytes + (n + 1) * frameBytes);
  return 1;
}

int CGClipFile::ReadHeader() {
  std::memset(header, 0, sizeof header);
  Rewind();
  if (!Start(false, header, kHeaderBytes)) return 0;
  return Wait();
}

int CGClipFile::Wait() {
  if (!pending_) return 0;
  DWORD moved = 0;
  const BOOL ok = GetOverlappedResult(file_, &overlapped_, &moved, TRUE);
  pending_ = false;
  // A short transfer counts as failure.
  return ok && moved == pendingBytes_ ? 1 : 0;
}

void CGClipFile::ConvertFields(const uint8_t* buffer, CGBitmap* bitmap) const {
  if (!buffer || !bitmap || !bitmap->pixels || bitmap->bytesPerPixel != 4) return;
  const int32_t count = std::min(bitmap->width, lineBytes / 2);
  const int32_t lines = height / 2;
  for (int field = 0; field < 2; ++field) {
    // Field 0 fills the odd rows when lowerFieldFirst is set, otherwise the even ones; field 1
    // takes the rest.
    const int32_t parity = (field == 0) == lowerFieldFirst ? 1 : 0;
    // Rows of this parity in the bitmap: height 5 has three even and two odd.
    const int32_t rows = std::min(lines, (bitmap->height - parity + 1) / 2);
    if (rows <= 0) continue;
    const uint8_t* source = buffer + static_cast<int64_t>(field) * lines * lineBytes;
    uint32_t* target = reinterpret_cast<uint32_t*>(bitmap->pixels + static_cast<int64_t>(parity) * bitmap->pitch);
    // The target step is in pixels and skips a row: pitch 2880 gives 1440.
    CGBitmap::YuvRowsToRgb(source, target, count, rows, lineBytes, 2 * static_cast<int64_t>(bitmap->pitch) / 4);
  }
}

void CGClipFile::ConvertFrame(const uint8_t* buffer, CGBitmap* bitmap) const {
  if (!buffer || !bitmap || !bitmap->pixels || bitmap->bytesPerPixel != 4) return;
  const int32_t rows = std::min(height, bitmap->height);
  CGBitmap::YuvRowsToRgb(buffer, reinterpret_cast<uint32_t*>(bitmap->pixels), std::min(width, bitmap->width), rows,
                         static_cast<int64_t>(width) * 2, bitmap->pitch / 4);
}
