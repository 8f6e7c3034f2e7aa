// The movie layer's data references and their writing data handler, as the
// FLV library's output destination uses them: a path data reference (a
// handle holding a NUL-terminated UTF-8 path) and a handler that creates the
// file and writes it at 64-bit offsets with POSIX pwrite.
//
// Lifecycle: NewPathDataRef -> (DataHandler::Open -> SetDataRef ->
// CreateFile -> SetMacOSFileType -> OpenForWrite -> Write64... -> delete)
// -> DisposeDataRef. Results are the movie layer's 16-bit error numbers.
// A handler is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plv::media {

using DataRefHandle = char**;

inline constexpr uint32_t kPathDataRefType = 0x70617468;   // 'path'
inline constexpr uint32_t kAliasDataRefType = 0x616C6973;  // 'alis'
inline constexpr uint32_t kDataHCanWrite = 8;

// Movie-layer error numbers.
inline constexpr int16_t kNoErr = 0;
inline constexpr int16_t kDskFulErr = -34;
inline constexpr int16_t kIoErr = -36;
inline constexpr int16_t kFnfErr = -43;
inline constexpr int16_t kWPrErr = -44;
inline constexpr int16_t kFBsyErr = -47;
inline constexpr int16_t kParamErr = -50;
inline constexpr int16_t kPermErr = -54;
inline constexpr int16_t kDirNFErr = -120;
inline constexpr int16_t kCouldNotResolveDataRef = -2000;
inline constexpr int16_t kBadComponentType = -2005;

// Movable memory handles: the handle points at the block's address.
char** NewHandleFromBytes(const void* data, size_t size);  // null when out of memory
size_t GetHandleSize(char** handle);
void DisposeHandle(char** handle);

// A data reference for a path; dispose of it with DisposeDataRef.
DataRefHandle NewPathDataRef(const std::string& path);
void DisposeDataRef(DataRefHandle ref);
// The path a path data reference holds (empty for null).
std::string DataRefPath(DataRefHandle ref);

class DataHandler {
 public:
  // The writing handler for a reference type (GetDataHandler with
  // kDataHCanWrite, then opening an instance): only 'path' references have one.
  static int16_t Open(DataRefHandle ref, uint32_t type, uint32_t flags, DataHandler** out);
  ~DataHandler();  // closes the file
  DataHandler(const DataHandler&) = delete;
  DataHandler& operator=(const DataHandler&) = delete;

  int16_t SetDataRef(DataRefHandle ref);
  // Creates the file (replacing an existing one); the creator code is kept
  // nowhere on this system.
  int16_t CreateFile(uint32_t creator, bool deleteExisting);
  int16_t SetMacOSFileType(uint32_t type);  // no file types here: 0
  int16_t OpenForWrite();
  int16_t Write64(const void* data, uint64_t offset, uint32_t size);
  // The file's name (its last path component, at most 255 bytes).
  int16_t GetFileName(std::string* name);

 private:
  DataHandler() = default;
  std::string path_;
  int fd_ = -1;
};

// Maps a C library error number to the movie layer's number.
int16_t MovieErrorFromErrno(int err);

}  // namespace plv::media
