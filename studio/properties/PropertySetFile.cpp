#include "studio/properties/PropertySetFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/win32/ResultCodes.h"
#include "platform/win32/WideChar.h"
#include "studio/properties/PropertySetCast.h"

namespace {

// An IStream over a POSIX file descriptor it owns.
class FileStream final : public IStream {
 public:
  explicit FileStream(int fd) : fd_(fd) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_ISequentialStream || iid == IID_IStream) {
      AddRef();
      *object = static_cast<IStream*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
    ULONG total = 0;
    auto* p = static_cast<uint8_t*>(buffer);
    while (total < count) {
      ssize_t n = ::read(fd_, p + total, count - total);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return E_FAIL;
      if (n == 0) break;
      total += static_cast<ULONG>(n);
    }
    if (read) *read = total;
    return total < count ? S_FALSE : S_OK;
  }
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
    ULONG total = 0;
    const auto* p = static_cast<const uint8_t*>(buffer);
    while (total < count) {
      ssize_t n = ::write(fd_, p + total, count - total);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (written) *written = total;
        return errno == ENOSPC ? STG_E_MEDIUMFULL : E_FAIL;
      }
      total += static_cast<ULONG>(n);
    }
    if (written) *written = total;
    return S_OK;
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    int whence = origin == STREAM_SEEK_SET ? SEEK_SET : origin == STREAM_SEEK_CUR ? SEEK_CUR : SEEK_END;
    off_t at = ::lseek(fd_, static_cast<off_t>(move.QuadPart), whence);
    if (at < 0) return E_FAIL;
    if (position) position->QuadPart = static_cast<ULONGLONG>(at);
    return S_OK;
  }
  HRESULT SetSize(ULARGE_INTEGER size) override {
    return ::ftruncate(fd_, static_cast<off_t>(size.QuadPart)) == 0 ? S_OK : E_FAIL;
  }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_FAIL; }
  HRESULT Commit(DWORD) override { return ::fsync(fd_) == 0 ? S_OK : E_FAIL; }
  HRESULT Revert() override { return E_FAIL; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_FAIL; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_FAIL; }
  HRESULT Stat(STATSTG*, DWORD) override { return E_FAIL; }
  HRESULT Clone(IStream**) override { return E_FAIL; }

  // Closes the descriptor; false when the close reports an error.
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  ~FileStream() { Close(); }
  std::atomic<ULONG> refs_{1};
  int fd_;
};

// A UTF-8 path with '\' taken as a separator.
std::string NativePath(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

std::string NativePath(const WCHAR* path) { return NativePath(Utf16ToUtf8(path)); }

HRESULT LoadBinary(const std::string& path, IQBPropertySet* set, uint32_t flags) {
  if (!set) return E_FAIL;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return E_FAIL;
  auto* stream = new FileStream(fd);
  uint8_t header[16] = {};
  ULONG got = 0;
  HRESULT hr = stream->Read(header, sizeof(header), &got);
  if (SUCCEEDED(hr)) {
    hr = (got == sizeof(header) && set->CheckSignature(header) == 0)
             ? set->LoadBinary(stream, flags | QBPS_LOAD_SIGNATURE_READ)
             : QBPS_E_SIGNATURE;
  }
  stream->Release();
  return hr;
}

// Writes the set in the binary or the XML form.
HRESULT SaveForm(const std::string& path, IQBPropertySet* set, bool xml) {
  if (!set) return E_FAIL;
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return E_FAIL;

  static std::atomic<uint32_t> counter{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = folder + "/." + name + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return E_FAIL;
  }
  if (fd < 0) return E_FAIL;
  struct stat old;
  if (::stat(path.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);

  auto* stream = new FileStream(fd);
  HRESULT hr = xml ? WritePropertySetXml(stream, set) : set->SaveBinary(stream);
  if (SUCCEEDED(hr) && stream->Commit(0) != S_OK) hr = E_FAIL;
  if (!stream->Close() && SUCCEEDED(hr)) hr = E_FAIL;
  stream->Release();
  if (SUCCEEDED(hr) && ::rename(temp.c_str(), path.c_str()) != 0) hr = E_FAIL;
  if (FAILED(hr)) {
    ::unlink(temp.c_str());
    return hr;
  }
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return hr;
}

bool EndsWithXml(const std::string& path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = path.substr(dot);
  if (ext.size() != 4) return false;
  for (char& c : ext) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  return ext == ".xml";
}

}  // namespace

bool IsXmlPropertySetName(const WCHAR* path) { return path && EndsWithXml(Utf16ToUtf8(path)); }

HRESULT LoadPropertySetBinary(const WCHAR* path, IQBPropertySet* set, uint32_t flags) {
  if (!path) return E_INVALIDARG;
  return LoadBinary(NativePath(path), set, flags);
}

HRESULT SavePropertySetBinary(const WCHAR* path, IQBPropertySet* set) {
  if (!path) return E_INVALIDARG;
  return SaveForm(NativePath(path), set, false);
}

HRESULT LoadPropertySetXml(const WCHAR* path, IQBPropertySet* set) {
  if (!path) return E_INVALIDARG;
  if (!set) return E_FAIL;
  int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return E_FAIL;
  auto* stream = new FileStream(fd);
  HRESULT hr = ReadPropertySetXml(stream, set);
  stream->Release();
  return hr;
}

HRESULT SavePropertySetXml(const WCHAR* path, IQBPropertySet* set) {
  if (!path) return E_INVALIDARG;
  return SaveForm(NativePath(path), set, true);
}

HRESULT LoadPropertySetFile(const WCHAR* path, IQBPropertySet* set, uint32_t flags) {
  if (!path) return E_INVALIDARG;
  return IsXmlPropertySetName(path) ? LoadPropertySetXml(path, set) : LoadPropertySetBinary(path, set, flags);
}

HRESULT SavePropertySetFile(const WCHAR* path, IQBPropertySet* set) {
  if (!path) return E_INVALIDARG;
  return IsXmlPropertySetName(path) ? SavePropertySetXml(path, set) : SavePropertySetBinary(path, set);
}

HRESULT LoadPropertySetFileA(const char* path, IQBPropertySet* set, uint32_t flags) {
  if (!path) return E_INVALIDARG;
  return LoadPropertySetFile(Utf8ToUtf16(path).c_str(), set, flags);
}

HRESULT SavePropertySetFileA(const char* path, IQBPropertySet* set) {
  if (!path) return E_INVALIDARG;
  return SavePropertySetFile(Utf8ToUtf16(path).c_str(), set);
}
