// libavformat over a byte source: a file read by path, or the IAsyncReader
// of a file source's output pin.
#pragma once

#include <memory>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/dshow/ComPtr.h"
#include "platform/dshow/DShowInterfaces.h"

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Bytes read at `position` (0 at the end), negative on error.
  virtual int Read(int64_t position, uint8_t* buffer, int length) = 0;
  virtual int64_t Size() = 0;
};

// An AVIO context over callbacks with a buffer of its own (null when out of
// memory), and its release.
AVIOContext* OpenCallbackIo(void* opaque, bool writable, int (*read)(void*, uint8_t*, int),
                            int (*write)(void*, uint8_t*, int), int64_t (*seek)(void*, int64_t, int));
void CloseCallbackIo(AVIOContext*& io);

// A file opened for reading; null when it cannot be opened.
std::unique_ptr<ByteSource> OpenFileBytes(const std::string& path);
std::unique_ptr<ByteSource> ReaderBytes(IAsyncReader* reader);
// Bytes in memory, kept by the caller while the source lives.
std::unique_ptr<ByteSource> MemoryBytes(const uint8_t* data, size_t size);

// An open container. Not thread-safe; callers serialise.
class MediaDemuxer {
 public:
  ~MediaDemuxer();
  // Null when the bytes are no container libavformat reads (*error gets the
  // reason: VFW_E_UNKNOWN_FILE_TYPE or VFW_E_INVALID_FILE_FORMAT).
  static std::unique_ptr<MediaDemuxer> Open(std::unique_ptr<ByteSource> bytes, HRESULT* error);
  // The short name of the container format the bytes hold, or "" when none.
  static std::string Probe(ByteSource* bytes);

  AVFormatContext* Context() const { return m_ctx; }
  // The container's start time in 100-ns units (0 when not known).
  int64_t Origin() const { return m_origin; }
  // Duration in 100-ns units (0 when not known).
  int64_t Duration() const;
  // Frame duration of a video stream in 100-ns units (0 when not known).
  int64_t FrameTime(int stream) const;
  // 100-ns time of a stream timestamp, relative to the origin.
  int64_t ToUnits(int stream, int64_t ts) const;
  bool Seekable() const;
  // Seeks every stream to the key frame at or before `position`.
  bool Seek(int64_t position);

 private:
  MediaDemuxer() = default;
  std::unique_ptr<ByteSource> m_bytes;
  AVFormatContext* m_ctx = nullptr;
  AVIOContext* m_io = nullptr;
  int64_t m_position = 0;
  int64_t m_origin = 0;
  static int ReadPacket(void* opaque, uint8_t* buffer, int size);
  static int64_t SeekBytes(void* opaque, int64_t offset, int whence);
  friend struct DemuxerIo;
};
