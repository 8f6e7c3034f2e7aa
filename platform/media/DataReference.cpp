/*
 * A path travels as a handle: its bytes and terminator are copied into a heap block, and a handler
 * later reads them back as a string. The handler creates the file in one step and opens it in
 * another, because creation closes its own descriptor at once; writing is refused until the second
 * step has stored one. Each write names its own offset, so no file position is shared between
 * calls. Errno values become 16-bit results at the call that failed.
 */
#include "platform/media/DataReference.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

namespace plv::media {

namespace {

// A handle: the master pointer comes first so that the handle is its address.
struct HandleBlock {
  char* pointer;
  std::vector<char> bytes;
};

}  // namespace

char** NewHandleFromBytes(const void* data, size_t size) {
  auto* block = new (std::nothrow) HandleBlock{nullptr, {}};
  if (!block) return nullptr;
  const auto* p = static_cast<const char*>(data);
  block->bytes.assign(p, p + size);
  // The pointer aims into the vector's storage, so the vector must not change size afterwards or
  // the handle would dangle.
  block->pointer = block->bytes.data();
  return &block->pointer;
}

size_t GetHandleSize(char** handle) {
  // The cast back holds only for handles from NewHandleFromBytes, whose address is also the
  // block's address.
  return handle ? reinterpret_cast<HandleBlock*>(handle)->bytes.size() : 0;
}

void DisposeHandle(char** handle) {
  if (handle) delete reinterpret_cast<HandleBlock*>(handle);
}

DataRefHandle NewPathDataRef(const std::string& path) { return NewHandleFromBytes(path.c_str(), path.size() + 1); }

void DisposeDataRef(DataRefHandle ref) { DisposeHandle(ref); }

std::string DataRefPath(DataRefHandle ref) {
  if (!ref || !*ref) return {};
  // The scan stops at the block's size, so a block without a terminator is not read past its end.
  return std::string(*ref, strnlen(*ref, GetHandleSize(ref)));
}

int16_t MovieErrorFromErrno(int err) {
  switch (err) {
    case 0: return kNoErr;
    case ENOSPC: return kDskFulErr;
    case ENOENT: return kDirNFErr;
    case EACCES:
    case EPERM: return kPermErr;
    case EROFS: return kWPrErr;
    case EBUSY:
    case ETXTBSY: return kFBsyErr;
    default: return kIoErr;
  }
}

int16_t DataHandler::Open(DataRefHandle ref, uint32_t type, uint32_t flags, DataHandler** out) {
  *out = nullptr;
  if (!ref || !*ref) return kParamErr;
  if (type != kPathDataRefType) return kBadComponentType;
  *out = new DataHandler;
  return kNoErr;
}

DataHandler::~DataHandler() {
  if (fd_ >= 0) ::close(fd_);
}

int16_t DataHandler::SetDataRef(DataRefHandle ref) {
  path_ = DataRefPath(ref);
  return path_.empty() ? kCouldNotResolveDataRef : kNoErr;
}

int16_t DataHandler::CreateFile(uint32_t creator, bool deleteExisting) {
  if (path_.empty()) return kFnfErr;
  // Without deleteExisting an existing file makes the open fail, and EEXIST falls to kIoErr in the
  // mapping.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (deleteExisting ? O_TRUNC : O_EXCL), 0666);
  if (fd < 0) return MovieErrorFromErrno(errno);
  ::close(fd);
  return kNoErr;
}

int16_t DataHandler::SetMacOSFileType(uint32_t type) { return kNoErr; }

int16_t DataHandler::OpenForWrite() {
  if (fd_ >= 0) return kNoErr;
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  return fd_ < 0 ? MovieErrorFromErrno(errno) : kNoErr;
}

int16_t DataHandler::Write64(const void* data, uint64_t offset, uint32_t size) {
  if (fd_ < 0) return kParamErr;
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    // A write may be short: if 4 of 10 bytes go out, the next round writes 6 at offset + 4.
    const ssize_t n = ::pwrite(fd_, p, size, off_t(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return MovieErrorFromErrno(errno);
    }
    // Zero progress ends the loop, which would otherwise spin forever.
    if (n == 0) return kIoErr;
    p += n;
    offset += uint64_t(n);
    size -= uint32_t(n);
  }
  return kNoErr;
}

int16_t DataHandler::GetFileName(std::string* name) {
  if (path_.empty()) return kFnfErr;
  const size_t slash = path_.find_last_of('/');
  *name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  if (name->size() > 255) name->resize(255);
  return kNoErr;
}

}  // namespace plv::media
