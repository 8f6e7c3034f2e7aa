// The byte-stream abstraction: one name opens data wherever it lives (a disk
// file, memory, a resource, a web document, a folder, a property). Results are
// small integers: a count (or 0) for success, negative for failure. Positions
// and sizes are 64-bit.
#pragma once

#include <string>

#include "platform/win32/Files.h"
#include "platform/win32/Types.h"

// Open flags (the mode).
constexpr int32_t FILE_MODE_READONLY = 1;      // read only; shares reading and writing
constexpr int32_t FILE_MODE_CREATE = 2;        // create, replacing an existing file
constexpr int32_t FILE_MODE_OVERLAPPED = 4;    // asynchronous transfers (disk files)
constexpr int32_t FILE_MODE_WRITETHROUGH = 8;  // write-through, no system buffering

constexpr int32_t FILE_NAME_LENGTH = 512;

class File;

// One asynchronous transfer; caller-owned, zero-initialised before first use.
// One request carries one transfer at a time.
struct OverlappedRequest {
  File* owner = nullptr;  // the file running the transfer; null when none is pending
  int32_t count = 0;      // bytes of the completed transfer
  OVERLAPPED overlapped = {};

  OverlappedRequest() = default;
  OverlappedRequest(const OverlappedRequest&) = delete;
  OverlappedRequest& operator=(const OverlappedRequest&) = delete;
  // Waits for a pending transfer (cancelling it when the wait fails) and
  // closes the event.
  ~OverlappedRequest();
};

class File {
 public:
  File(const WCHAR* name, int32_t mode);
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  virtual ~File();

  // Bytes read, or a negative value.
  virtual int32_t Read(void* buffer, int32_t count, OverlappedRequest* request = nullptr) = 0;
  virtual int32_t Write(const void* buffer, int32_t count, OverlappedRequest* request = nullptr) = 0;
  // The request's byte count; -1 while not complete.
  virtual int32_t GetOverlappedResult(OverlappedRequest* request, bool wait);
  virtual int32_t Cancel();
  // origin 0 from the start, 1 from the current position, 2 from the end (in
  // the kind's sense); the new position, -1 on error.
  virtual int64_t Seek(int64_t offset, int32_t origin) = 0;
  virtual int64_t GetSize() = 0;
  virtual int32_t SetSize(int64_t size) = 0;
  virtual int32_t Reserved8() = 0;
  virtual int32_t Reserved9() = 0;
  virtual int32_t Flush();
  // One line of text into `buffer` of `size` bytes (narrow text; a folder
  // file stores wide characters).
  virtual int32_t ReadLine(char* buffer, int32_t size) = 0;
  // 0 when usable, negative when opening failed.
  virtual int32_t Status() = 0;

  const WCHAR* GetName() const { return m_name; }
  int32_t GetMode() const { return m_mode; }

  // Resolves ".url" and ".lnk" shortcuts (not for "http://", "file://" and
  // "res:" names), then OpenByName. Null only when out of memory; a file
  // that failed to open is returned and reports it through Status.
  static File* Open(const WCHAR* name, int32_t mode);
  // "res:" a resource, "http://" a web document, "file://" an escaped path
  // opened again, a folder or wildcard name a folder listing, "props://" a
  // property of a live property set, anything else a disk file.
  static File* OpenByName(const WCHAR* name, int32_t mode);

 protected:
  void SetName(const WCHAR* name);

  WCHAR m_name[FILE_NAME_LENGTH];
  int32_t m_mode;
};

// The target of a ".url" file (its URL= line) or of a ".lnk" shortcut; the
// name itself when there is none or for any other extension.
std::u16string ResolveShortcutTarget(const WCHAR* name);

// Hook through which "props://" names reach the property layer, which
// registers it at start-up; without it such names give an unopened file.
using PropertyFileOpener = File* (*)(const WCHAR* name, int32_t mode);
void SetPropertyFileOpener(PropertyFileOpener opener);
