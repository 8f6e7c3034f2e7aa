// The output destinations: the big-endian base, C streams and data references.
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "flvlib/core/DestinationSink.h"
#include "flvlib/core/api/FLVCore.h"
#include "platform/flv/BigEndian.h"
#include "platform/media/DataReference.h"
#include "platform/win32/WideChar.h"

namespace FLVCore {

using plv::media::DataHandler;

// Errno 0 maps to 0, which callers read as success, so a caller that already knows a call failed
// must replace a zero errno before or after using this.
uint32_t CodeFromErrno(int err, uint32_t fallback) {
  switch (err) {
    case 0: return 0;
    case EPERM:
    case EACCES:
    case EROFS: return kErrOutputDenied;
    case ENOENT: return kErrPathNotFound;
    case EBUSY: return kErrOutputBusy;
    case ENOSPC: return kErrOutputFull;
    default: return fallback;
  }
}

Destination::Destination() : position(0) {}
Destination::~Destination() = default;

// The fixed-width writers lay their bytes out in a local buffer and pass them to WriteBytes, so a
// derived class has a single place where output happens.
uint32_t Destination::Write8(uint8_t value) { return WriteBytes(1, &value); }

uint32_t Destination::Write16(uint16_t value) {
  uint8_t b[2];
  plv::flv::StoreU16(b, value);
  return WriteBytes(2, b);
}

uint32_t Destination::Write24(uint32_t value) {
  uint8_t b[3];
  plv::flv::StoreU24(b, value);
  return WriteBytes(3, b);
}

uint32_t Destination::Write32(uint32_t value) {
  uint8_t b[4];
  plv::flv::StoreU32(b, value);
  return WriteBytes(4, b);
}

// Writes the characters without the terminating zero and without a length in front. The text must
// not be null, since strlen reads it.
uint32_t Destination::WriteString(const char* text) { return WriteBytes(uint32_t(std::strlen(text)), text); }

// Only records the offset. That is enough for QTDataRefDestination, whose WriteBytes passes the
// position along with every write.
uint32_t Destination::Seek(uint64_t p) {
  position = p;
  return 0;
}

uint64_t Destination::GetPos() { return position; }
std::u16string& Destination::GetName() { return name; }
uint32_t Destination::Close() { return 0; }

// On failure *out stays null and the code tells why. On success the caller owns the new object,
// which in turn owns the opened file.
uint32_t Destination::Factory(Destination** out, const char* path) {
  *out = nullptr;
  errno = 0;
  FILE* file = std::fopen(path, "wb");
  // A failed fopen may leave errno at 0, which would map to success. EIO has no case of its own in
  // CodeFromErrno, so it yields kErrOutputCreate.
  if (!file) return CodeFromErrno(errno ? errno : EIO, kErrOutputCreate);
  auto* d = new (std::nothrow) FILEDestination(file, true, true);
  if (!d) {
    std::fclose(file);
    return kErrOutputCreate;
  }
  d->name = Utf8ToUtf16(path);
  *out = d;
  return 0;
}

uint32_t Destination::Factory(Destination** out, const char16_t* path) {
  std::u16string_view view(path);
  const uint32_t result = Factory(out, Utf16ToUtf8(view).c_str());
  // The inner call has set *out to null on failure, so this test is enough. The caller's own
  // UTF-16 path replaces the name that went through UTF-8 and back.
  if (*out) (*out)->name.assign(view);
  return result;
}

// The stream stays the caller's: neither Close nor the destructor will fclose it. The caller also
// says whether it can seek.
uint32_t Destination::Factory(Destination** out, FILE* file, bool seekable) {
  *out = new (std::nothrow) FILEDestination(file, false, seekable);
  return *out ? 0 : kErrOutputCreate;
}

uint32_t Destination::Factory(Destination** out, char** dataRef, uint32_t dataRefType) {
  *out = nullptr;
  DataHandler* handler = nullptr;
  int16_t err = DataHandler::Open(dataRef, dataRefType, plv::media::kDataHCanWrite, &handler);
  if (err == 0) {
    err = handler->SetDataRef(dataRef);
    // A reference that does not resolve yet is let through, because CreateFile runs next. Other
    // errors skip the remaining steps.
    if (err == plv::media::kCouldNotResolveDataRef) err = 0;
  }
  if (err == 0) err = handler->CreateFile(0x20202020, true);
  if (err == 0) {
    handler->SetMacOSFileType(0x5A464C56);  // 'ZFLV'
    err = handler->OpenForWrite();
  }
  // The handler is still null if Open gave none, and deleting null does nothing. The 16-bit error
  // is sign-extended into the result, so -39 becomes 0xFFFFFFD9.
  if (err != 0) {
    delete handler;
    return uint32_t(int32_t(err));
  }
  auto* d = new (std::nothrow) QTDataRefDestination(dataRef, false);
  if (!d) {
    delete handler;
    return kErrOutputCreate;
  }
  // From here on the destination owns the handler and deletes it. The data reference itself
  // remains the caller's, as the false above says.
  d->dataHandler = handler;
  std::string fileName;
  // A file name that cannot be read just leaves the name empty; creation still succeeds.
  if (handler->GetFileName(&fileName) == 0) d->name = Utf8ToUtf16(fileName);
  *out = d;
  return 0;
}

FILEDestination::FILEDestination(FILE* f, bool owns, bool canSeek)
    : file(f), ownsFile(owns ? 1 : 0), seekable(canSeek ? 1 : 0) {}

// The result of fclose is dropped here, so a caller who needs to hear of a failed final flush must
// call Close first. Close clears the pointer of an owned file, which prevents a second fclose.
FILEDestination::~FILEDestination() {
  if (file && ownsFile) std::fclose(file);
}

uint32_t FILEDestination::WriteBytes(uint32_t size, const void* data) {
  if (!file) return kErrWriteFailed;
  if (size == 0) return 0;
  errno = 0;
  if (std::fwrite(data, 1, size, file) == size) return 0;
  const uint32_t code = CodeFromErrno(errno, kErrWriteFailed);
  // A short write can leave errno at 0. Without this fallback the mapped code would be 0 and the
  // loss would look like success.
  return code ? code : kErrWriteFailed;
}

bool FILEDestination::CanSeek() { return seekable != 0; }

uint32_t FILEDestination::Seek(uint64_t p) {
  if (file) fseeko(file, off_t(p), SEEK_SET);  // its result is not looked at
  position = p;
  return 0;
}

// Flushes in both cases but closes only an owned file, so a borrowed stream can still be written
// afterwards. The first error wins: an fclose failure counts only if the flush went well. Once an
// owned file is closed, further calls return 0.
uint32_t FILEDestination::Close() {
  if (!file) return 0;
  errno = 0;
  uint32_t result = 0;
  if (std::fflush(file) != 0) result = CodeFromErrno(errno ? errno : EIO, kErrWriteFailed);
  if (ownsFile) {
    errno = 0;
    if (std::fclose(file) != 0 && result == 0) result = CodeFromErrno(errno ? errno : EIO, kErrWriteFailed);
    file = nullptr;
  }
  return result;
}

QTDataRefDestination::QTDataRefDestination(char** ref, bool owns)
    : dataRef(ref), ownsDataRef(owns ? 1 : 0), dataHandler(nullptr) {}

QTDataRefDestination::~QTDataRefDestination() {
  delete static_cast<DataHandler*>(dataHandler);
  if (ownsDataRef) plv::media::DisposeDataRef(dataRef);
}

// The position moves only after a full success, so a failed write leaves it where it was. A full
// disk gets its own code; other handler errors are passed on sign-extended.
uint32_t QTDataRefDestination::WriteBytes(uint32_t size, const void* data) {
  auto* handler = static_cast<DataHandler*>(dataHandler);
  if (!handler) return kErrWriteFailed;
  const int16_t err = handler->Write64(data, position, size);
  if (err == plv::media::kDskFulErr) return kErrOutputFull;
  if (err != 0) return uint32_t(int32_t(err));
  position += size;
  return 0;
}

bool QTDataRefDestination::CanSeek() { return true; }

// Clearing the pointer makes later writes return kErrWriteFailed and leaves the destructor nothing
// to delete.
uint32_t QTDataRefDestination::Close() {
  delete static_cast<DataHandler*>(dataHandler);
  dataHandler = nullptr;
  return 0;
}

}  // namespace FLVCore
