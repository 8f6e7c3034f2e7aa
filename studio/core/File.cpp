#include "studio/core/File.h"

#include <atomic>
#include <cstring>
#include <new>

#include "platform/win32/Sync.h"
#include "platform/win32/WideChar.h"
#include "studio/core/DiskFile.h"
#include "studio/core/FolderFile.h"
#include "studio/core/HttpFile.h"
#include "studio/core/ResourceFile.h"

namespace {

// "file://" names and ".url" files may lead to one another; this bounds the chain.
constexpr int kMaxOpenDepth = 8;
// Lines of a ".url" file searched for its URL= line.
constexpr int kMaxUrlFileLines = 1000;

std::atomic<PropertyFileOpener> g_propertyOpener{nullptr};

bool HasPrefix(const WCHAR* name, const char16_t* prefix) {
  return WcsNICmp(name, prefix, WcsLen(prefix)) == 0;
}

bool IsSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }

int HexValue(WCHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The rest of a "file://" name with its escapes decoded. A run of escapes is
// read as UTF-8 when it is valid UTF-8, else byte by byte; "%00" stays as
// written, so that no escape can cut the name.
std::u16string UnescapeFileUrl(const WCHAR* rest) {
  const size_t n = WcsLen(rest);
  // An escape needs a percent sign and two hex digits inside the name, so a cut-off "%4" at the
  // end is copied as it stands.
  auto escapeAt = [&](size_t i) {
    return i + 2 < n && rest[i] == u'%' && HexValue(rest[i + 1]) >= 0 && HexValue(rest[i + 2]) >= 0 &&
           !(rest[i + 1] == u'0' && rest[i + 2] == u'0');
  };
  std::u16string out;
  for (size_t i = 0; i < n;) {
    if (!escapeAt(i)) {
      out += rest[i++];
      continue;
    }
    std::string bytes;
    while (escapeAt(i)) {
      bytes += static_cast<char>(HexValue(rest[i + 1]) * 16 + HexValue(rest[i + 2]));
      i += 3;
    }
    std::u16string wide = Utf8ToUtf16(bytes);
    // Bytes that are not valid UTF-8 cannot survive the round trip. "%C3%A9" does and gives the
    // one character U+00E9; a lone "%E9" does not and becomes U+00E9 through the byte loop.
    if (Utf16ToUtf8(wide) == bytes) {
      out += wide;
    } else {
      for (unsigned char b : bytes) out += static_cast<char16_t>(b);
    }
  }
  return out;
}

bool ExistsAsFolder(const WCHAR* name) {
  const DWORD a = GetFileAttributesW(name);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool ExistsAsFile(const WCHAR* name) {
  const DWORD a = GetFileAttributesW(name);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// An unopened file standing for a name no kind can open.
class UnopenedFile final : public File {
 public:
  explicit UnopenedFile(const WCHAR* name) : File(name, FILE_MODE_READONLY) {}
  int32_t Read(void*, int32_t, OverlappedRequest*) override { return -1; }
  int32_t Write(const void*, int32_t, OverlappedRequest*) override { return -1; }
  int64_t Seek(int64_t, int32_t) override { return -1; }
  int64_t GetSize() override { return -1; }
  int32_t SetSize(int64_t) override { return -1; }
  int32_t Reserved8() override { return -1; }
  int32_t Reserved9() override { return -1; }
  int32_t ReadLine(char*, int32_t) override { return -1; }
  int32_t Status() override { return -1; }
};

File* OpenAtDepth(const WCHAR* name, int32_t mode, int depth);

File* OpenByNameAtDepth(const WCHAR* name, int32_t mode, int depth) {
  if (!name) name = u"";
  if (HasPrefix(name, u"res:")) return new (std::nothrow) ResourceFile(name, mode);
  if (HasPrefix(name, u"http://")) return new (std::nothrow) HttpFile(name, mode);
  if (HasPrefix(name, u"file://")) {
    // Depths 0 to 7 may take another step and depth 8 may not, so a chain has at most eight steps,
    // unescaping and shortcuts counted together.
    if (depth >= kMaxOpenDepth) return new (std::nothrow) UnopenedFile(name);
    std::u16string path = UnescapeFileUrl(name + 7);
    return OpenAtDepth(path.c_str(), mode, depth + 1);
  }
  if (HasPrefix(name, u"props://")) {
    // Loaded once, so the test and the call see the same pointer even if the opener is changed in
    // between.
    PropertyFileOpener opener = g_propertyOpener.load();
    if (opener) return opener(name, mode);
    return new (std::nothrow) UnopenedFile(name);
  }
  // The last component decides between a wildcard listing and a file; a file
  // that exists under such a name is still a file.
  const size_t length = WcsLen(name);
  // Cut becomes the index just past the last separator: for "C:\a\*.txt" it is 5, which gives the
  // folder "C:\a" and the pattern "*.txt".
  size_t cut = length;
  while (cut > 0 && !IsSeparator(name[cut - 1])) --cut;
  const bool wildcard = WcsPBrk(name + cut, u"*?;[") != nullptr;
  if (wildcard && !ExistsAsFile(name)) {
    std::u16string folder(name, cut);
    while (folder.size() > 1 && IsSeparator(folder.back())) folder.pop_back();
    // A bare "*.txt" has no folder part and lists the current folder. A lone separator was kept
    // above, so "\*.txt" still lists the root.
    if (folder.empty()) folder.push_back(u'.');
    return new (std::nothrow) FolderFile(folder.c_str(), name + cut, mode);
  }
  if (ExistsAsFolder(name)) return new (std::nothrow) FolderFile(name, nullptr, mode);
  return new (std::nothrow) DiskFile(name, mode);
}

File* OpenAtDepth(const WCHAR* name, int32_t mode, int depth) {
  if (!name) name = u"";
  if (HasPrefix(name, u"http://") || HasPrefix(name, u"file://") || HasPrefix(name, u"res:")) {
    return OpenByNameAtDepth(name, mode, depth);
  }
  std::u16string target = ResolveShortcutTarget(name);
  if (target != name) {
    if (depth >= kMaxOpenDepth) return new (std::nothrow) UnopenedFile(name);
    return OpenAtDepth(target.c_str(), mode, depth + 1);
  }
  return OpenByNameAtDepth(name, mode, depth);
}

// The extension from the last '.' of the name.
const WCHAR* ExtensionOf(const WCHAR* name) {
  // The search covers the whole path, so "a.b\c" yields ".b\c", which matches neither shortcut
  // extension.
  const WCHAR* dot = WcsRChr(name, u'.');
  return dot ? dot : u"";
}

}  // namespace

OverlappedRequest::~OverlappedRequest() {
  // The system may write to the OVERLAPPED until the transfer ends, so a pending one must finish
  // before this memory and the event go. The owning file must still exist at this point.
  if (owner) {
    File* file = owner;
    // The owner is tested again because a failed result can also mean that the transfer is over;
    // only one still pending is cancelled and waited for.
    if (file->GetOverlappedResult(this, true) < 0 && owner) {
      file->Cancel();
      file->GetOverlappedResult(this, true);
    }
  }
  if (overlapped.hEvent) CloseHandle(overlapped.hEvent);
  overlapped.hEvent = nullptr;
}

File::File(const WCHAR* name, int32_t mode) : m_mode(mode) { SetName(name); }

File::~File() = default;

void File::SetName(const WCHAR* name) {
  m_name[0] = 0;
  if (name) WcsCpyN(m_name, name, FILE_NAME_LENGTH);
  // Longer names are cut to 511 characters, and the terminator is set even when the copy fills the
  // array.
  m_name[FILE_NAME_LENGTH - 1] = 0;
}

// Serves kinds whose transfers are complete when Read or Write returns, so there is nothing to
// wait for and the stored count is the answer.
int32_t File::GetOverlappedResult(OverlappedRequest* request, bool) { return request ? request->count : -1; }

int32_t File::Cancel() { return 0; }

int32_t File::Flush() { return 0; }

File* File::Open(const WCHAR* name, int32_t mode) { return OpenAtDepth(name, mode, 0); }

File* File::OpenByName(const WCHAR* name, int32_t mode) { return OpenByNameAtDepth(name, mode, 0); }

void SetPropertyFileOpener(PropertyFileOpener opener) { g_propertyOpener.store(opener); }

std::u16string ResolveShortcutTarget(const WCHAR* name) {
  if (!name) return std::u16string();
  const WCHAR* ext = ExtensionOf(name);
  if (WcsICmp(ext, u".url") == 0) {
    // Read only: resolving a shortcut never needs to write it.
    File* file = File::OpenByName(name, FILE_MODE_READONLY);
    std::u16string target;
    if (file && file->Status() == 0) {
      char line[1024];
      for (int lines = 0; lines < kMaxUrlFileLines && file->ReadLine(line, sizeof(line)) >= 0; ++lines) {
        // The tests run left to right and stop at the terminator, so a line shorter than three
        // characters never matches on bytes left from an earlier one.
        if ((line[0] == 'U' || line[0] == 'u') && (line[1] == 'R' || line[1] == 'r') &&
            (line[2] == 'L' || line[2] == 'l')) {
          const char* eq = std::strchr(line, '=');
          if (!eq) continue;
          std::string url(eq + 1);
          while (!url.empty() && (url.back() == '\r' || url.back() == '\n')) url.pop_back();
          target = Utf8ToUtf16(url);
          if (target.size() > 1024) target.resize(1024);
          break;
        }
      }
    }
    delete file;
    return target.empty() ? std::u16string(name) : target;
  }
  if (WcsICmp(ext, u".lnk") == 0) {
    std::u16string target;
    if (ReadLinkTarget(name, &target) && !target.empty()) return target;
  }
  return std::u16string(name);
}
