#include "platform/dshow/MediaDemuxer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/win32/InputFile.h"

namespace {

constexpr int kIoBufferSize = 64 * 1024;

class FileBytes final : public ByteSource {
 public:
  explicit FileBytes(int fd) : m_fd(fd) {}
  ~FileBytes() override { ::close(m_fd); }
  int Read(int64_t position, uint8_t* buffer, int length) override {
    if (position < 0 || length < 0) return -1;
    ssize_t got;
    do {
      got = ::pread(m_fd, buffer, static_cast<size_t>(length), position);
    } while (got < 0 && errno == EINTR);
    return got < 0 ? -1 : static_cast<int>(got);
  }
  int64_t Size() override {
    struct stat st;
    return ::fstat(m_fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
  }

 private:
  int m_fd;
};

class AsyncBytes final : public ByteSource {
 public:
  explicit AsyncBytes(IAsyncReader* reader) : m_reader(reader) {}
  int Read(int64_t position, uint8_t* buffer, int length) override {
    const int64_t size = Size();
    if (position < 0 || length < 0 || size < 0) return -1;
    if (position >= size) return 0;
    const int64_t left = size - position;
    const int n = left < length ? static_cast<int>(left) : length;
    HRESULT hr = m_reader->SyncRead(position, n, buffer);
    return FAILED(hr) ? -1 : n;
  }
  int64_t Size() override {
    LONGLONG total = 0, available = 0;
    return SUCCEEDED(m_reader->Length(&total, &available)) ? available : -1;
  }

 private:
  dshow::ComPtr<IAsyncReader> m_reader;
};

class MemoryByteSource final : public ByteSource {
 public:
  MemoryByteSource(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  int Read(int64_t position, uint8_t* buffer, int length) override {
    if (position < 0 || length < 0) return -1;
    if (static_cast<uint64_t>(position) >= m_size) return 0;
    const size_t left = m_size - static_cast<size_t>(position);
    const size_t n = left < static_cast<size_t>(length) ? left : static_cast<size_t>(length);
    std::memcpy(buffer, m_data + position, n);
    return static_cast<int>(n);
  }
  int64_t Size() override { return static_cast<int64_t>(m_size); }

 private:
  const uint8_t* m_data;
  size_t m_size;
};

struct ProbeIo {
  ByteSource* bytes;
  int64_t position;
};

int ProbeRead(void* opaque, uint8_t* buffer, int size) {
  auto* io = static_cast<ProbeIo*>(opaque);
  const int got = io->bytes->Read(io->position, buffer, size);
  if (got < 0) return AVERROR(EIO);
  if (got == 0) return AVERROR_EOF;
  io->position += got;
  return got;
}

int64_t ProbeSeek(void* opaque, int64_t offset, int whence) {
  auto* io = static_cast<ProbeIo*>(opaque);
  const int64_t size = io->bytes->Size();
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return size;
    case SEEK_SET: io->position = offset; break;
    case SEEK_CUR: io->position += offset; break;
    case SEEK_END: io->position = size + offset; break;
    default: return -1;
  }
  return io->position;
}

}  // namespace

// A damaged container can name huge tables or atoms that libav allocates
// before reading them; no block of a real file comes near this.
constexpr size_t kLibavMaxBlock = size_t{256} << 20;

AVIOContext* OpenCallbackIo(void* opaque, bool writable, int (*read)(void*, uint8_t*, int),
                            int (*write)(void*, uint8_t*, int), int64_t (*seek)(void*, int64_t, int)) {
  // Every container the stand-in reads or writes starts here.
  static const bool limited = (av_max_alloc(kLibavMaxBlock), true);
  (void)limited;
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
  if (!buffer) return nullptr;
  AVIOContext* io = avio_alloc_context(buffer, kIoBufferSize, writable ? 1 : 0, opaque, read, write, seek);
  if (!io) av_free(buffer);
  return io;
}

void CloseCallbackIo(AVIOContext*& io) {
  if (!io) return;
  av_freep(&io->buffer);
  avio_context_free(&io);
}

std::unique_ptr<ByteSource> OpenFileBytes(const std::string& path) {
  const int fd = plv::win32::OpenInputFile(path);
  if (fd < 0) return nullptr;
  return std::make_unique<FileBytes>(fd);
}

std::unique_ptr<ByteSource> ReaderBytes(IAsyncReader* reader) { return std::make_unique<AsyncBytes>(reader); }

std::unique_ptr<ByteSource> MemoryBytes(const uint8_t* data, size_t size) {
  return std::make_unique<MemoryByteSource>(data, size);
}

int MediaDemuxer::ReadPacket(void* opaque, uint8_t* buffer, int size) {
  auto* self = static_cast<MediaDemuxer*>(opaque);
  const int got = self->m_bytes->Read(self->m_position, buffer, size);
  if (got < 0) return AVERROR(EIO);
  if (got == 0) return AVERROR_EOF;
  self->m_position += got;
  return got;
}

int64_t MediaDemuxer::SeekBytes(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<MediaDemuxer*>(opaque);
  const int64_t size = self->m_bytes->Size();
  int64_t target;
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return size;
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = self->m_position + offset; break;
    case SEEK_END: target = size + offset; break;
    default: return -1;
  }
  if (target < 0) return -1;
  self->m_position = target;
  return target;
}

std::string MediaDemuxer::Probe(ByteSource* bytes) {
  if (!bytes || bytes->Size() <= 0) return {};
  ProbeIo state{bytes, 0};
  AVIOContext* io = OpenCallbackIo(&state, false, ProbeRead, nullptr, ProbeSeek);
  if (!io) return {};
  const AVInputFormat* format = nullptr;
  std::string name;
  if (av_probe_input_buffer2(io, &format, nullptr, nullptr, 0, 1 << 20) >= 0 && format && format->name) name = format->name;
  CloseCallbackIo(io);
  return name;
}

std::unique_ptr<MediaDemuxer> MediaDemuxer::Open(std::unique_ptr<ByteSource> bytes, HRESULT* error) {
  if (error) *error = VFW_E_UNKNOWN_FILE_TYPE;
  if (!bytes) return nullptr;
  std::unique_ptr<MediaDemuxer> d(new MediaDemuxer());
  d->m_bytes = std::move(bytes);
  d->m_io = OpenCallbackIo(d.get(), false, ReadPacket, nullptr, SeekBytes);
  if (!d->m_io) {
    if (error) *error = E_OUTOFMEMORY;
    return nullptr;
  }
  d->m_ctx = avformat_alloc_context();
  if (!d->m_ctx) {
    if (error) *error = E_OUTOFMEMORY;
    return nullptr;
  }
  d->m_ctx->pb = d->m_io;
  d->m_ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (avformat_open_input(&d->m_ctx, nullptr, nullptr, nullptr) < 0) {
    // avformat_open_input frees the context on failure.
    d->m_ctx = nullptr;
    return nullptr;
  }
  if (avformat_find_stream_info(d->m_ctx, nullptr) < 0) {
    if (error) *error = VFW_E_INVALID_FILE_FORMAT;
    return nullptr;
  }
  if (d->m_ctx->start_time != AV_NOPTS_VALUE) d->m_origin = av_rescale(d->m_ctx->start_time, 10000000, AV_TIME_BASE);
  if (error) *error = S_OK;
  return d;
}

MediaDemuxer::~MediaDemuxer() {
  if (m_ctx) avformat_close_input(&m_ctx);
  CloseCallbackIo(m_io);
}

int64_t MediaDemuxer::Duration() const {
  if (m_ctx->duration != AV_NOPTS_VALUE && m_ctx->duration > 0) return av_rescale(m_ctx->duration, 10000000, AV_TIME_BASE);
  int64_t best = 0;
  for (unsigned i = 0; i < m_ctx->nb_streams; ++i) {
    const AVStream* st = m_ctx->streams[i];
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
      const int64_t d = av_rescale_q(st->duration, st->time_base, AVRational{1, 10000000});
      if (d > best) best = d;
    }
  }
  return best;
}

int64_t MediaDemuxer::FrameTime(int stream) const {
  AVStream* st = m_ctx->streams[stream];
  AVRational rate = av_guess_frame_rate(m_ctx, st, nullptr);
  if (rate.num <= 0 || rate.den <= 0) return 0;
  return av_rescale(10000000, rate.den, rate.num);
}

int64_t MediaDemuxer::ToUnits(int stream, int64_t ts) const {
  return av_rescale_q(ts, m_ctx->streams[stream]->time_base, AVRational{1, 10000000}) - m_origin;
}

bool MediaDemuxer::Seekable() const { return m_io && (m_io->seekable & AVIO_SEEKABLE_NORMAL); }

bool MediaDemuxer::Seek(int64_t position) {
  const int64_t target = av_rescale(position + m_origin, AV_TIME_BASE, 10000000);
  if (av_seek_frame(m_ctx, -1, target, AVSEEK_FLAG_BACKWARD) >= 0) return true;
  return avformat_seek_file(m_ctx, -1, INT64_MIN, target, target, 0) >= 0;
}
