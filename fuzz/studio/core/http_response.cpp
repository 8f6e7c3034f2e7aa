// The HTTP response reader: the head parser over arbitrary bytes, then the
// whole HttpFile path (head, body, seeks) against a socket that serves them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "studio/core/HttpFile.h"
#include "studio/core/HttpResponse.h"

namespace {

// Serves the fuzz input to every connection, in pieces of varying size.
class ScriptedSocket final : public Socket {
 public:
  ScriptedSocket(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int32_t Close() override {
    open_ = false;
    return 0;
  }
  SOCKET CreateSocket() override { return 3; }
  int32_t Connect(uint32_t, uint16_t) override {
    if (++connects_ > 8) return -1;
    open_ = true;
    pos_ = 0;
    return 0;
  }
  int32_t Receive(void* buffer, int32_t size) override { return ReceiveTimeout(buffer, size, 0); }
  int32_t ReceiveTimeout(void* buffer, int32_t size, DWORD) override {
    if (!open_ || size <= 0) return -1;
    if (pos_ >= size_) return 0;
    const size_t piece = 1 + (data_[pos_] % 97);
    const size_t n = std::min<size_t>({piece, static_cast<size_t>(size), size_ - pos_});
    std::memcpy(buffer, data_ + pos_, n);
    pos_ += n;
    return static_cast<int32_t>(n);
  }
  int32_t Send(const void*, int32_t length) override { return open_ ? length : -1; }
  int32_t Status() override { return open_ ? 0 : -1; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  int connects_ = 0;
  bool open_ = false;
};

// An HttpFile whose requests go to the scripted socket.
class FuzzHttpFile final : public HttpFile {
 public:
  FuzzHttpFile() : HttpFile(u"http://127.0.0.1:1/", FILE_MODE_READONLY, 100, 100) {}
  uint32_t Resolve(const WCHAR*) override { return 0x0100007F; }
  void Run(const uint8_t* data, size_t size) {
    ScriptedSocket socket(data, size);
    UseSocket(&socket);
    if (Reopen(0) == 0) {
      char buffer[700];
      for (int i = 0; i < 64 && Read(buffer, sizeof(buffer)) > 0; ++i) {
      }
      Seek(size / 2, 0);
      Read(buffer, sizeof(buffer));
      ReadLine(buffer, sizeof(buffer));
      Seek(1, 2);
    }
    UseSocket(nullptr);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HttpResponseHead head;
  ParseHttpResponseHead(reinterpret_cast<const char*>(data), size, &head);
  static FuzzHttpFile* file = new FuzzHttpFile();
  file->Run(data, size);
  return 0;
}
