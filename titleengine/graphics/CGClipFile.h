// CGClipFile: an uncompressed 4:2:2 clip file ("RTV"): a 512-byte header,
// then frames of width x height x 2 bytes, each two fields of height / 2
// lines of Cb Y0 Cr Y1 pairs (the odd picture lines first from 500 lines on,
// the even ones first below). Transfers are overlapped, one at a time, through
// one record and the caller's event. Opened with Open, closed with Close or
// Delete (which also removes the file).
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/Files.h"
#include "platform/win32/Types.h"

class CGBitmap;

class CGClipFile {
 public:
  static constexpr int64_t kHeaderBytes = 512;
  static constexpr int32_t kLineBytes = 1440;
  static constexpr size_t kMaxPath = 256;

  ~CGClipFile() { Close(); }

  void Init(int32_t width, int32_t height);
  // Opens an existing clip for reading, or with `create` opens or creates it
  // for writing; 0 for a path over 256 characters or a file that cannot be had.
  int Open(const char* path, HANDLE event, bool create = false);
  void Close();
  void Delete();

  void SeekFrame(int64_t n);
  void SetOffset(uint32_t low, uint32_t high);
  void Rewind() { SetOffset(0, 0); }
  // Starts a transfer of one frame (frameBytes) at frame n's offset; 0 when
  // none could be started (no file, a negative frame, a read of a frame the
  // file does not hold whole).
  int ReadFrameAsync(int64_t n, void* buffer);
  int WriteFrameAsync(int64_t n, const void* buffer);
  // Reads the 512 header bytes (zeros where the file is shorter); 1 when read whole.
  int ReadHeader();
  // Waits for the pending transfer: 1 when it moved all its bytes.
  int Wait();

  // A frame's two fields into the rows of a 32-bit bitmap (clipped to it).
  void ConvertFields(const uint8_t* buffer, CGBitmap* bitmap) const;
  // A frame stored line by line (width x 2 bytes a line) into the bitmap.
  void ConvertFrame(const uint8_t* buffer, CGBitmap* bitmap) const;

  bool Pending() const { return pending_; }
  bool IsOpen() const { return file_ != INVALID_HANDLE_VALUE; }
  bool HoldsFrame(int64_t n) const { return n >= 0 && n < frameCount; }

  int32_t width = 0, height = 0;
  int32_t lineBytes = kLineBytes;
  int64_t frameBytes = 0;
  int64_t frameCount = 0;
  int64_t fileSize = 0;
  bool lowerFieldFirst = false;  // the odd picture lines come first
  uint8_t header[kHeaderBytes]{};
  std::string path;

 private:
  int Start(bool write, void* buffer, DWORD bytes);

  HANDLE file_ = INVALID_HANDLE_VALUE;
  HANDLE event_ = nullptr;
  OVERLAPPED overlapped_{};
  DWORD pendingBytes_ = 0;
  bool pending_ = false;
};
