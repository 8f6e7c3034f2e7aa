/*
 * Serves frame reads of a clip from a dedicated thread, which keeps up to two earlier frames in
 * its buffers. RequestFrame hands over a frame number and returns once the transfer is under way;
 * TakeFrame waits for its end and converts the buffer result_ points at. The two sides share plain
 * fields that only the order of the events keeps apart, so an accepted request is to be taken
 * before the next one is made.
 */
#include "titleengine/graphics/CGClipWriter.h"

#include <cstring>
#include <new>
#include <strings.h>

#include "platform/win32/Sync.h"
#include "platform/win32/Threads.h"

CGClipWriter* CGClipWriter::Open(const char* name, int noFile, int32_t w, int32_t h, int format, int32_t rate) {
  CGClipWriter* writer = new (std::nothrow) CGClipWriter;
  if (!writer) return nullptr;
  writer->width = w;
  writer->height = h;
  writer->frameRate = rate;
  writer->bytesPerPixel = format == 4 ? 2 : 4;
  // Auto-reset events, unsignalled at first: each SetEvent releases one wait. They are made before
  // the thread, which copies three of the handles as it starts.
  for (HANDLE& e : writer->events_) {
    e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!e) {
      writer->Destroy();
      return nullptr;
    }
  }
  writer->thread_ = CreateThread(nullptr, 0, &CGClipWriter::ThreadMain, writer, 0, &writer->threadId_);
  if (!writer->thread_) {
    writer->Destroy();
    return nullptr;
  }
  SetThreadPriority(writer->thread_, THREAD_PRIORITY_TIME_CRITICAL);  // best effort
  if (!noFile) writer->OpenFile(name, writer->events_[kFileIo]);
  writer->lastFrame = writer->frameCount - 1;
  writer->SizeBuffers(static_cast<int64_t>(std::max(writer->width, 0)) * std::max(writer->height, 0) *
                      writer->bytesPerPixel);
  return writer;
}

// The buffers only grow. A new size drops the frames held, so both are marked invalid and result_
// is cleared. If either allocation fails, bufferSize_ becomes 0, and ServeRead then refuses a clip
// with larger frames.
void CGClipWriter::SizeBuffers(int64_t bytes) {
  if (bytes <= bufferSize_ && buffers_[0].memory) return;
  for (Buffer& b : buffers_) {
    b.memory.reset(new (std::nothrow) uint8_t[static_cast<size_t>(std::max<int64_t>(bytes, 1))]());
    b.frame = 0;
    b.valid = false;
  }
  bufferSize_ = buffers_[0].memory && buffers_[1].memory ? bytes : 0;
  result_ = nullptr;
}

int CGClipWriter::KindFromExtension(const char* name) {
  if (!name) return 0;
  const char* dot = std::strrchr(name, '.');
  if (!dot) return 0;
  if (strcasecmp(dot + 1, "RTV") == 0) return kKindRtv;
  if (strcasecmp(dot + 1, "AVI") == 0) return kKindAvi;
  return 0;
}

int CGClipWriter::ReplaceExtension(char* name, size_t capacity, const char* extension) {
  if (!name || !extension || capacity == 0) return 0;
  const size_t length = strnlen(name, capacity);
  if (length == capacity) return 0;
  size_t at = length;
  for (size_t i = length; i > 0 && length - i < 5; --i)
    if (name[i - 1] == '.') {
      at = i - 1;
      break;
    }
  const size_t extra = std::strlen(extension);
  // For "clip.avi" the dot is at 4, so "RTV" needs 4 + 1 + 3 = 8 characters and a terminator: a
  // capacity of 9 passes, 8 does not.
  if (at + 1 + extra >= capacity) return 0;
  name[at] = '.';
  std::memcpy(name + at + 1, extension, extra + 1);
  return 1;
}

int CGClipWriter::OpenFile(const char* name, HANDLE event) {
  openFlag = 1;
  path = name ? name : "";
  kind = KindFromExtension(name);
  if (kind != kKindRtv) return resultFlag;
  width = 720;
  height = 480;
  frameRate = 30;
  auto clip = std::make_unique<CGClipFile>();
  clip->Init(width, height);
  clip_.reset();
  // A buffered frame is known by its number alone, so frames of the earlier clip would otherwise
  // be handed out for the new one.
  for (Buffer& b : buffers_) b.valid = false;
  result_ = nullptr;
  if (!clip->Open(name, event)) return resultFlag;
  frameCount = clip->frameCount;
  lastFrame = frameCount - 1;
  clip_ = std::move(clip);
  // Every frame buffer holds a whole frame of the clip.
  SizeBuffers(std::max(bufferSize_, clip_->frameBytes));
  resultFlag = 1;
  return resultFlag;
}

DWORD CGClipWriter::ThreadMain(void* self) {
  SetCurrentThreadName("clip I/O");
  auto* writer = static_cast<CGClipWriter*>(self);
  const HANDLE waits[3] = {writer->events_[kReadRequest], writer->events_[kWriteRequest], writer->events_[kQuit]};
  for (;;) {
    // The lowest signalled index wins, so a waiting read or write is served before the quit event
    // ends the loop.
    const DWORD r = WaitForMultipleObjects(3, waits, FALSE, INFINITE);
    if (r == WAIT_OBJECT_0) writer->ServeRead();
    else if (r == WAIT_OBJECT_0 + 1) writer->ServeWrite();
    else break;
  }
  return 0;
}

void CGClipWriter::ServeRead() {
  const int64_t n = readFrame_;
  for (Buffer& b : buffers_)
    if (b.valid && b.frame == n) {
      result_ = &b;
      SetEvent(events_[kReadPlaced]);
      SetEvent(events_[kReadComplete]);
      return;
    }
  // readSlot_ moves on only after a good read: frames 5 and 6 fill slots 0 and 1, then 7 replaces
  // 5. The slot is invalid while the transfer overwrites it, and stays so on failure.
  Buffer& b = buffers_[readSlot_];
  b.valid = false;
  const int started = clip_ && bufferSize_ >= clip_->frameBytes && clip_->ReadFrameAsync(n, b.memory.get());
  // Signalled before the wait, so that RequestFrame returns while the transfer still runs.
  SetEvent(events_[kReadPlaced]);
  if (started && clip_->Wait()) {
    ++transfers_;
    result_ = &b;
    b.frame = n;
    b.valid = true;
    readSlot_ ^= 1;
  } else {
    result_ = nullptr;
  }
  SetEvent(events_[kReadComplete]);
}

void CGClipWriter::ServeWrite() {
  const int64_t n = writeFrame_;
  bool started = false;
  for (Buffer& b : buffers_)
    if (b.valid && b.frame == n && clip_) {
      started = clip_->WriteFrameAsync(n, b.memory.get()) != 0;
      break;
    }
  SetEvent(events_[kWriteIssued]);
  if (started && clip_->Wait()) ++transfers_;
  writeSlot_ ^= 1;
  SetEvent(events_[kWriteDone]);
}

int CGClipWriter::RequestFrame(int64_t n) {
  requested_ = false;
  if (!Ready()) return 1;
  if (!clip_->HoldsFrame(n)) return 0;
  readFrame_ = n;
  requested_ = true;
  SetEvent(events_[kReadRequest]);
  WaitForSingleObject(events_[kReadPlaced], INFINITE);
  return 1;
}

int CGClipWriter::TakeFrame(int64_t n, CGBitmap* bitmap, int noConvert) {
  if (!Ready()) return 1;
  if (!requested_ || readFrame_ != n) return 0;
  // kReadComplete wakes one wait per request, so the claim is dropped first and a second take of
  // the same frame returns 0 instead of waiting forever.
  requested_ = false;
  WaitForSingleObject(events_[kReadComplete], INFINITE);
  if (!result_) return 0;
  if (!noConvert) clip_->ConvertFields(result_->memory.get(), bitmap);
  return 1;
}

int CGClipWriter::ReadFrame(int64_t n, CGBitmap* bitmap, int noConvert) {
  if (!RequestFrame(n)) return 0;
  return TakeFrame(n, bitmap, noConvert);
}

int CGClipWriter::Flush() {
  if (Ready() && clip_->Pending()) clip_->Wait();
  return 1;
}

void CGClipWriter::Close() {
  resultFlag = 0;
  if (clip_) clip_->Close();
}

void CGClipWriter::Destroy() {
  Close();
  clip_.reset();
  if (thread_) {
    SetEvent(events_[kQuit]);
    // The thread waits on these events, so it has to end before their handles are closed.
    WaitForSingleObject(thread_, INFINITE);
    JoinThread(thread_);
    CloseHandle(thread_);
    thread_ = nullptr;
  }
  for (HANDLE& e : events_)
    if (e) {
      CloseHandle(e);
      e = nullptr;
    }
  delete this;
}
