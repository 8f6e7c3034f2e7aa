/*
 * Moves property sets between files and memory as one block of bytes. On a load, ReadWhole fills a
 * ByteBlock, Hash fingerprints it, and the parsers read it through a BufferStream; if the block
 * cannot be filled, the path-based loaders take over unless the path was refused. A save runs the
 * other way: the set is serialised into a block first, and the save transaction begins after that
 * has succeeded. A BufferStream borrows its block, so the block must outlive it.
 */
#include "studio/show/ShowFileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/com/Stream.h"
#include "platform/win32/InputFile.h"
#include "platform/win32/WideChar.h"
#include "studio/core/FileSave.h"
#include "studio/properties/PropertySetFile.h"

namespace showfile {
namespace {

constexpr uint32_t kSignatureBytes = 16;
constexpr uint64_t kMaxInMemory = 0x7FFFFFFF;  // larger files are read from the file as they are parsed

// A growable block of bytes left uninitialised until written or read into.
// A block of up to kKeptBytes is handed to the next block of the same thread
// instead of being freed: freeing a large file image would make the heap
// sweep all its small free chunks on every open and save.
class ByteBlock {
 public:
  // 64 MiB. A larger buffer is freed with its block, so one huge file does not stay in memory for
  // the life of the thread.
  static constexpr size_t kKeptBytes = size_t{64} << 20;

  ByteBlock() = default;
  ByteBlock(const ByteBlock&) = delete;
  ByteBlock& operator=(const ByteBlock&) = delete;
  ~ByteBlock() {
    Spare& spare = ThreadSpare();
    // The larger buffer wins the slot: with a 1 MiB spare, a dying 4 MiB block replaces it, while
    // a dying 512 KiB block is simply freed.
    if (data_ && capacity_ <= kKeptBytes && capacity_ > spare.capacity) {
      spare.data = std::move(data_);
      spare.capacity = capacity_;
    }
  }
  uint8_t* data() { return data_.get(); }
  size_t size() const { return size_; }
  // False when memory runs out; the contents up to the old size are kept.
  bool resize(size_t size) {
    // Shrinking, or growing within the capacity, just moves the size; the buffer and its address
    // stay the same.
    if (size > capacity_) {
      Spare& spare = ThreadSpare();
      // A block that already has a buffer never takes the spare, so this branch has nothing to
      // copy. Zeroing the spare's capacity marks the slot empty for the destructor's comparison.
      if (!data_ && spare.data && spare.capacity >= size) {
        data_ = std::move(spare.data);
        capacity_ = spare.capacity;
        spare.capacity = 0;
      } else {
        // Doubling keeps a long run of small writes from copying the block each time. A first
        // write of 100 bytes allocates 65,536; growing that to 65,537 allocates 131,072; a jump
        // from there to 1,000,000 allocates exactly that.
        const size_t capacity = std::max<size_t>({size, capacity_ * 2, 64 * 1024});
        std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[capacity]);
        if (!grown) return false;
        if (size_) std::memcpy(grown.get(), data_.get(), size_);
        data_ = std::move(grown);
        capacity_ = capacity;
      }
    }
    size_ = size;
    return true;
  }

 private:
  struct Spare {
    std::unique_ptr<uint8_t[]> data;
    size_t capacity = 0;
  };
  // One slot per thread needs no lock. A block destroyed on another thread leaves its buffer in
  // that thread's slot.
  static Spare& ThreadSpare() {
    thread_local Spare spare;
    return spare;
  }

  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// A stream over a byte block: reads from it, writes grow it geometrically.
// Lives on the stack of one call; reference counts are kept for the callee.
class BufferStream final : public IStream {
 public:
  explicit BufferStream(ByteBlock* bytes) : bytes_(bytes) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_ISequentialStream && riid != IID_IStream) return E_NOINTERFACE;
    *object = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  // Reaching zero deletes nothing, because the object is not on the heap; the count starts at 1
  // for the owner.
  ULONG Release() override { return --refs_; }

  HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
    if (read) *read = 0;
    if (count > 0 && !buffer) return STG_E_INVALIDPOINTER;
    const uint64_t size = bytes_->size();
    // Seek may leave the position past the end, where the unsigned subtraction would wrap, hence
    // the test first. With 10 bytes and position 8, a read of 4 copies 2 and returns S_FALSE,
    // which is a success code, so callers must check the count.
    const uint64_t n = position_ >= size ? 0 : std::min<uint64_t>(count, size - position_);
    if (n) std::memcpy(buffer, Data() + position_, static_cast<size_t>(n));
    position_ += n;
    if (read) *read = static_cast<ULONG>(n);
    return n < count ? S_FALSE : S_OK;
  }

  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
    if (written) *written = 0;
    if (count == 0) return S_OK;
    if (!buffer) return STG_E_INVALIDPOINTER;
    const uint64_t end = position_ + count;
    // The same limit as in ReadWhole, so an image formed here is never too large to be read back
    // in one piece.
    if (end > kMaxInMemory) return STG_E_MEDIUMFULL;
    if (end > bytes_->size() && !bytes_->resize(static_cast<size_t>(end))) return STG_E_MEDIUMFULL;
    // Data() is fetched after the resize, which may have moved the buffer.
    std::memcpy(Data() + position_, buffer, count);
    position_ = end;
    if (written) *written = count;
    return S_OK;
  }

  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    int64_t base = 0;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<int64_t>(position_); break;
      case STREAM_SEEK_END: base = static_cast<int64_t>(bytes_->size()); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    const int64_t target = base + move.QuadPart;
    // A negative target is refused with the position unchanged; a target past the end is accepted,
    // as for a file.
    if (target < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<uint64_t>(target);
    if (newPosition) newPosition->QuadPart = position_;
    return S_OK;
  }

  HRESULT SetSize(ULARGE_INTEGER size) override {
    if (size.QuadPart > kMaxInMemory) return STG_E_MEDIUMFULL;
    return bytes_->resize(static_cast<size_t>(size.QuadPart)) ? S_OK : STG_E_MEDIUMFULL;
  }

  HRESULT CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
    if (read) read->QuadPart = 0;
    if (written) written->QuadPart = 0;
    if (!target) return STG_E_INVALIDPOINTER;
    const uint64_t size = bytes_->size();
    // Clamped to the request, to what is left and to the largest count a ULONG can pass to Write.
    const uint64_t n = position_ >= size ? 0 : std::min<uint64_t>({count.QuadPart, size - position_, 0xFFFFFFFFu});
    ULONG put = 0;
    const HRESULT hr = n ? target->Write(Data() + position_, static_cast<ULONG>(n), &put) : S_OK;
    position_ += n;
    if (read) read->QuadPart = n;
    if (written) written->QuadPart = put;
    return hr;
  }

  uint8_t* Data() { return bytes_->data(); }

  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Stat(STATSTG* stat, DWORD) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    std::memset(stat, 0, sizeof(*stat));
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = bytes_->size();
    return S_OK;
  }
  HRESULT Clone(IStream** clone) override {
    if (clone) *clone = nullptr;
    return E_NOTIMPL;
  }

 private:
  ByteBlock* bytes_;
  uint64_t position_ = 0;
  std::atomic<ULONG> refs_{1};
};

// The whole file, or false when it cannot be read or is too large to hold.
// `*refused` is set when the path breaks the open rule (a FIFO, device or
// folder): no other reader should try it either.
bool ReadWhole(const std::u16string& path, ByteBlock* bytes, bool* refused = nullptr) {
  if (refused) *refused = false;
  struct stat st;
  const int fd = plv::win32::OpenByRule(Utf16ToUtf8(path).c_str(), O_RDONLY, 0, false, &st);
  if (fd < 0) {
    // errno has to be read before another call can change it. Other failures, such as a missing
    // file, leave the flag false, so Read still tries the path-based loaders.
    if (refused) *refused = errno == ENXIO || errno == EISDIR;
    return false;
  }
  // The size is taken once, at opening. An empty file succeeds with an empty block.
  bool ok = static_cast<uint64_t>(st.st_size) <= kMaxInMemory && bytes->resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (ok && done < bytes->size()) {
    const ssize_t n = ::read(fd, bytes->data() + done, bytes->size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 here means the file ended before its recorded size, so a shortened file fails
    // instead of leaving uninitialised bytes at the end.
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return ok;
}

// FNV-1a over the bytes; never 0, so 0 can stand for no file.
uint64_t Hash(const uint8_t* bytes, size_t size) {
  // With no bytes the start value is returned, so an empty file still differs from a missing one.
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 0x100000001b3ull;
  return h ? h : 1;
}

}  // namespace

// Reads the whole file again, so it costs as much as the reading part of a load.
uint64_t Fingerprint(const std::u16string& path) {
  ByteBlock raw;
  return ReadWhole(path, &raw) ? Hash(raw.data(), raw.size()) : 0;
}

HRESULT Serialize(IQBPropertySet* set, std::string* bytes) {
  if (!set || !bytes) return E_FAIL;
  ByteBlock block;
  BufferStream stream(&block);
  const HRESULT hr = set->SaveBinary(&stream);
  if (FAILED(hr)) return hr;
  // Assigned after success, so a failed save leaves the caller's string as it was.
  bytes->assign(reinterpret_cast<const char*>(block.data()), block.size());
  return S_OK;
}

HRESULT Read(const std::u16string& path, IQBPropertySet* set, bool xml, uint32_t flags, uint64_t* fingerprint) {
  if (fingerprint) *fingerprint = 0;
  if (!set) return E_FAIL;
  ByteBlock raw;
  bool refused = false;
  if (!ReadWhole(path, &raw, &refused)) {
    if (refused) return E_FAIL;
    // Not readable in one piece (a huge file): the streaming readers decide.
    return xml ? LoadPropertySetXml(path.c_str(), set) : LoadPropertySetBinary(path.c_str(), set, flags);
  }
  // Taken before parsing, so the caller gets the fingerprint even when the parser then rejects the
  // contents.
  if (fingerprint) *fingerprint = Hash(raw.data(), raw.size());
  BufferStream stream(&raw);
  if (xml) return ReadPropertySetXml(&stream, set);
  uint8_t header[kSignatureBytes] = {};
  ULONG got = 0;
  stream.Read(header, sizeof(header), &got);
  // The signature is consumed here, so LoadBinary continues at byte 16 and the added flag tells it
  // so. A file shorter than 16 bytes gives the signature error too.
  if (got != sizeof(header) || set->CheckSignature(header) != 0) return QBPS_E_SIGNATURE;
  return set->LoadBinary(&stream, flags | QBPS_LOAD_SIGNATURE_READ);
}

HRESULT Write(const std::u16string& path, IQBPropertySet* set, bool xml, uint64_t* fingerprint) {
  if (fingerprint) *fingerprint = 0;
  if (!set) return E_FAIL;
  ByteBlock bytes;
  BufferStream stream(&bytes);
  const HRESULT hr = xml ? WritePropertySetXml(&stream, set) : set->SaveBinary(&stream);
  if (FAILED(hr)) return hr;
  FileSaveTransaction save;
  if (FAILED(save.Begin(path.c_str()))) return E_FAIL;
  size_t done = 0;
  while (done < bytes.size()) {
    // A ULONG cannot hold every size_t, hence the pieces of at most 1 GiB. The stream's limit of 2
    // GiB less one byte means two pieces at most.
    const ULONG chunk = static_cast<ULONG>(std::min<size_t>(bytes.size() - done, 1u << 30));
    ULONG put = 0;
    // A short write counts as a failure even with a success code, and returns before Commit.
    if (FAILED(save.Stream()->Write(bytes.data() + done, chunk, &put)) || put != chunk) return E_FAIL;
    done += chunk;
  }
  const HRESULT committed = save.Commit();
  // Set after the commit, so a failed save reports 0 and not the hash of bytes that never became
  // the file.
  if (SUCCEEDED(committed) && fingerprint) *fingerprint = Hash(bytes.data(), bytes.size());
  return committed;
}

}  // namespace showfile
