// CGClipWriter: a clip kept open for frame transfers by its own I/O thread
// ("clip I/O"), with two frame buffers so that the frame last read stays at
// hand. Lifecycle: Open (the thread runs from here), OpenFile, Close (file
// only), Destroy (thread, events, buffers, the writer itself).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/win32/Types.h"
#include "titleengine/graphics/CGClipFile.h"

class CGBitmap;

class CGClipWriter {
 public:
  static constexpr int kKindRtv = 4;
  static constexpr int kKindAvi = 3;

  // A new writer with its events and thread, and unless noFile the file
  // opened; null when the events or the thread cannot be had.
  static CGClipWriter* Open(const char* path, int noFile, int32_t width, int32_t height, int format,
                            int32_t frameRate);
  // Opens a clip by its kind (only "RTV" clips open); the result flag.
  int OpenFile(const char* path, HANDLE event);
  // 4 for "RTV", 3 for "AVI", any case, after the last '.'; 0 otherwise.
  static int KindFromExtension(const char* path);
  // Writes "." and the extension over the path's extension (a '.' among its
  // last five characters) or at its end; 0 when it does not fit in capacity bytes.
  static int ReplaceExtension(char* path, size_t capacity, const char* extension);

  int RequestFrame(int64_t n);
  // 0 when the frame was refused or could not be read (the bitmap unchanged).
  int TakeFrame(int64_t n, CGBitmap* bitmap, int noConvert);
  int ReadFrame(int64_t n, CGBitmap* bitmap, int noConvert);
  // Frames are not written through the writer.
  int WriteFrame(const CGBitmap*) { return 1; }
  int Flush();
  void Close();
  void Destroy();

  // The buffer of the frame last taken (null when none).
  const uint8_t* ResultBuffer() const { return result_ ? result_->memory.get() : nullptr; }
  CGClipFile* clip() const { return clip_.get(); }
  // The event the writer's own clip transfers use.
  HANDLE FileEvent() const { return events_[kFileIo]; }
  int64_t transfers() const { return transfers_.load(); }

  int openFlag = 0, resultFlag = 0;
  std::string path;
  int kind = 0;
  int32_t width = 0, height = 0, bytesPerPixel = 4, frameRate = 0;
  int64_t frameCount = 0, lastFrame = -1;

 private:
  struct Buffer {
    std::unique_ptr<uint8_t[]> memory;
    int64_t frame = 0;
    bool valid = false;
  };
  enum Event { kReadRequest, kWriteRequest, kQuit, kReadPlaced, kReadComplete, kWriteIssued, kWriteDone, kFileIo,
               kEventCount };

  CGClipWriter() = default;
  ~CGClipWriter() = default;
  static DWORD ThreadMain(void* self);
  void ServeRead();
  void ServeWrite();
  void SizeBuffers(int64_t bytes);
  bool Ready() const { return kind == kKindRtv && clip_ && clip_->IsOpen(); }

  std::unique_ptr<CGClipFile> clip_;
  Buffer buffers_[2];
  int64_t bufferSize_ = 0;
  int64_t readFrame_ = 0, writeFrame_ = 0;
  Buffer* result_ = nullptr;
  bool requested_ = false;
  int readSlot_ = 0, writeSlot_ = 0;
  HANDLE events_[kEventCount]{};
  HANDLE thread_ = nullptr;
  DWORD threadId_ = 0;
  std::atomic<int64_t> transfers_{0};
};
