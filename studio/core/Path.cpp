/*
 * Splits paths into parts, derives file types and extension filters from them, and builds changed
 * names, absolute paths and missing folders. CQBPathCString keeps the full text in its String base
 * and the parts as members; changes to the text run through Parse, which refreshes them together.
 * The renaming methods assemble a new path from those parts and pass it to Assign. The free
 * functions work on plain buffers, mostly by way of std::u16string, and refuse results that do not
 * fit.
 */
#include "studio/core/Path.h"

#include <climits>
#include <cstdlib>
#include <string>

#include "platform/win32/Files.h"
#include "platform/win32/WideChar.h"

namespace {

// The position is the index callers pass: 0, 1 or 2. Entries must stay upper case, since
// RemoveVideoStandardSuffix compares them with an upper-cased tail.
const WCHAR* const kVideoSuffixes[3] = {u"_TV", u"_NTSC", u"_PAL"};

struct TypeRow {
  const char16_t* extension;
  int32_t id;
};

// Searched in this order.
constexpr TypeRow kFileTypes[] = {
    {u"bmp", 4},  {u"emf", 4},   {u"wmf", 4},  {u"url", 4},  {u"png", 5},  {u"jpg", 7},    {u"tga", 20},
    {u"gif", 19}, {u"psd", 41},  {u"cgp", 6},  {u"pg", 6},   {u"pgx", 38}, {u"avi", 1},    {u"asf", 1},
    {u"ivf", 1},  {u"wm", 1},    {u"wmv", 1},  {u"qbv", 23}, {u"mpg", 3},  {u"mpeg", 3},   {u"m1v", 3},
    {u"mpe", 3},  {u"mov", 2},   {u"tfx", 9},  {u"xml", 16}, {u"tsh", 11}, {u"wav", 8},    {u"mp3", 8},
    {u"wma", 8},  {u"aif", 8},   {u"aiff", 8}, {u"aifc", 8}, {u"au", 8},   {u"mpa", 8},    {u"snd", 8},
    {u"mp2", 8},  {u"camera", 10}, {u"exe", 25}, {u"htm", 34}, {u"html", 35}, {u"qbp", 39}, {u"ppt", 42},
    {u"pptx", 43},
};
// A new row needs this number changed too.
static_assert(sizeof(kFileTypes) / sizeof(kFileTypes[0]) == 43);

constexpr int32_t kUnknownType = 28;

bool IsSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }

bool Exists(const WCHAR* path) { return PathFileExistsW(path) != FALSE; }

// Brings an extension to the form dot, lower case, semicolon: " BMP " becomes ".bmp;". Empty text
// stays empty, but text of blanks alone gives ".;". A dot or semicolon already in place is not
// doubled.
std::u16string NormalizedFilter(std::u16string_view text) {
  if (text.empty()) return std::u16string();
  while (!text.empty() && IsWSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsWSpace(text.back())) text.remove_suffix(1);
  std::u16string out;
  if (text.empty() || text.front() != u'.') out += u'.';
  out += text;
  if (out.back() != u';') out += u';';
  for (char16_t& c : out) c = ToWLower(c);
  return out;
}

// Copies only when the text and its terminator fit; otherwise the buffer is left as an empty
// string rather than a cut path.
bool CopyOut(const std::u16string& text, WCHAR* out, size_t count) {
  if (!out || count == 0) return false;
  if (text.size() + 1 > count) {
    out[0] = 0;
    return false;
  }
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = 0;
  return true;
}

// Cuts a path without touching the disk: "C:\a\b.txt" gives "C:", "\a\", "b" and ".txt". The
// directory keeps its last separator and the extension its dot, so joining the four parts restores
// the input.
void Split(std::u16string_view p, std::u16string* drive, std::u16string* dir, std::u16string* name,
           std::u16string* ext) {
  std::u16string_view d;
  if (p.size() >= 2 && p[1] == u':') {
    d = p.substr(0, 2);
    p.remove_prefix(2);
  }
  size_t cut = p.size();
  while (cut > 0 && !IsSeparator(p[cut - 1])) --cut;
  std::u16string_view directory = p.substr(0, cut);
  std::u16string_view file = p.substr(cut);
  // Searches only behind the last separator, so a dot in a folder name does not count. The last
  // dot wins: "a.tar.gz" has the name "a.tar", and ".cfg" has an empty name.
  const size_t dot = file.rfind(u'.');
  std::u16string_view n = dot == std::u16string_view::npos ? file : file.substr(0, dot);
  std::u16string_view e = dot == std::u16string_view::npos ? std::u16string_view() : file.substr(dot);
  if (drive) drive->assign(d);
  if (dir) dir->assign(directory);
  if (name) name->assign(n);
  if (ext) ext->assign(e);
}

Quelbrook::String ToString(const std::u16string& s) {
  return Quelbrook::String(s.c_str(), static_cast<int>(s.size()));
}

}  // namespace

void SplitPath(const WCHAR* path, Quelbrook::String* drive, Quelbrook::String* directory, Quelbrook::String* name,
               Quelbrook::String* extension) {
  std::u16string d, dir, n, e;
  Split(path ? std::u16string_view(path) : std::u16string_view(), &d, &dir, &n, &e);
  if (drive) *drive = ToString(d);
  if (directory) *directory = ToString(dir);
  if (name) *name = ToString(n);
  if (extension) *extension = ToString(e);
}

// ---------------------------------------------------------------------------

CQBPathCString::CQBPathCString(int32_t resolveLinks) : m_resolveLinks(resolveLinks) {}

CQBPathCString::CQBPathCString(const Quelbrook::String& path, int32_t resolveLinks)
    : Quelbrook::String(path), m_resolveLinks(resolveLinks) {
  Parse();
}

CQBPathCString::CQBPathCString(const WCHAR* path, int32_t resolveLinks)
    : Quelbrook::String(path), m_resolveLinks(resolveLinks) {
  Parse();
}

CQBPathCString::CQBPathCString(const CQBPathCString& other) = default;

CQBPathCString::~CQBPathCString() {
  Empty();
  FreeExtra();
}

// Copies the parts instead of parsing again, so a shortcut is not read a second time and the
// stored link path survives.
CQBPathCString& CQBPathCString::operator=(const CQBPathCString& other) {
  if (this == &other) return *this;
  Quelbrook::String::operator=(other);
  m_folder = other.m_folder;
  m_drive = other.m_drive;
  m_directory = other.m_directory;
  m_name = other.m_name;
  m_extension = other.m_extension;
  m_extensionFilter = other.m_extensionFilter;
  m_fileName = other.m_fileName;
  m_linkPath = other.m_linkPath;
  m_fileType = other.m_fileType;
  m_resolveLinks = other.m_resolveLinks;
  return *this;
}

// Keeps this object's own m_resolveLinks, which decides whether Parse follows a shortcut in the
// new text.
CQBPathCString& CQBPathCString::operator=(const Quelbrook::String& path) {
  Quelbrook::String::operator=(path);
  Parse();
  return *this;
}

CQBPathCString& CQBPathCString::operator=(const WCHAR* path) {
  Quelbrook::String::operator=(path);
  Parse();
  return *this;
}

CQBPathCString& CQBPathCString::operator+=(const Quelbrook::String& text) {
  Quelbrook::String::operator+=(text);
  Parse();
  return *this;
}

CQBPathCString& CQBPathCString::operator+=(const WCHAR* text) {
  Quelbrook::String::operator+=(text);
  Parse();
  return *this;
}

void CQBPathCString::Assign(const WCHAR* path) {
  Quelbrook::String copy(path);  // the source may be one of our own parts
  Quelbrook::String::operator=(copy);
  Parse();
}

// Rebuilds every part from the current text. With m_resolveLinks at 1, a .lnk path is replaced by
// its target when that can be read; otherwise the parts describe the shortcut itself.
void CQBPathCString::Parse() {
  std::u16string drive, dir, name, ext;
  Split(GetString(), &drive, &dir, &name, &ext);
  m_linkPath.Empty();
  if (m_resolveLinks == 1 && WcsICmp(ext.c_str(), u".lnk") == 0) {
    Quelbrook::String target;
    if (SUCCEEDED(GetShortcutTarget(GetString(), target)) && !target.IsEmpty()) {
      // The link's own path has to be saved before the next line overwrites the text with the
      // target.
      m_linkPath = *this;
      Quelbrook::String::operator=(target);
      // Splits once more for the target. This is a single step: a target that is itself a .lnk is
      // not followed.
      Split(GetString(), &drive, &dir, &name, &ext);
    }
  }
  m_drive = ToString(drive);
  m_directory = ToString(dir);
  m_folder = ToString(drive + dir);
  m_name = ToString(name);
  m_extension = ToString(ext);
  m_extensionFilter = ext.empty() ? Quelbrook::String() : ToString(NormalizedFilter(ext));
  m_fileName = ToString(name + ext);
  // Drops the cached type, which belonged to the former name; GetFileType works it out again when
  // asked.
  m_fileType = kTypeNotComputed;
}

int32_t CQBPathCString::GetFileType() {
  if (m_fileType == kTypeNotComputed) m_fileType = GetFileTypeId(m_name, m_extension);
  return m_fileType;
}

// Splits off the extension in front of .lnk, so that a suffix can go before it: "clip.avi.lnk"
// gives base "clip" and inner ".avi". For other files the base is the whole name and inner is
// empty.
void CQBPathCString::BaseAndInner(Quelbrook::String* base, Quelbrook::String* inner) const {
  if (WcsICmp(m_extension, u".lnk") == 0) {
    const int dot = m_name.ReverseFind(u'.');
    if (dot >= 0) {
      *base = m_name.Left(dot);
      *inner = m_name.Mid(dot);
      return;
    }
  }
  *base = m_name;
  inner->Empty();
}

// Tells whether a sibling file with a video suffix exists. For "C:\v\clip.avi" and index 1 it
// looks for "C:\v\clip_NTSC.avi"; -1 accepts any of the three, and other values outside 0 to 2
// give false.
bool CQBPathCString::FindVideoStandardVariant(int32_t index) const {
  if (index < -1 || index > 2) return false;
  Quelbrook::String base, inner;
  BaseAndInner(&base, &inner);
  for (int32_t i = 0; i < 3; ++i) {
    if (index != -1 && i != index) continue;
    const Quelbrook::String candidate = m_folder + base + kVideoSuffixes[i] + inner + m_extension;
    if (Exists(candidate)) return true;
  }
  return false;
}

// Takes off one suffix, whatever its case: "clip_ntsc.avi" becomes "clip.avi". The path stays as
// it was when E_FAIL is returned.
HRESULT CQBPathCString::RemoveVideoStandardSuffix() {
  Quelbrook::String base, inner;
  BaseAndInner(&base, &inner);
  for (const WCHAR* suffix : kVideoSuffixes) {
    const int n = static_cast<int>(WcsLen(suffix));
    if (base.GetLength() < n) continue;
    Quelbrook::String tail = base.Right(n);
    tail.MakeUpper();
    if (tail == suffix) {
      // The argument is a finished new string before Assign runs, so Parse can replace the members
      // it was built from.
      Assign(m_folder + base.Left(base.GetLength() - n) + inner + m_extension);
      return S_OK;
    }
  }
  return E_FAIL;
}

int32_t CQBPathCString::ApplyVideoStandardSuffix(bool apply, int32_t index) {
  if (!apply) return 0;
  // An index outside 0 to 2 adds no suffix, but the path is still assigned and parsed again.
  const WCHAR* suffix = (index >= 0 && index <= 2) ? kVideoSuffixes[index] : u"";
  Quelbrook::String base, inner;
  BaseAndInner(&base, &inner);
  if (WcsICmp(m_extension, u".lnk") == 0) {
    // Leaves out the .lnk ending: with index 2, "clip.avi.lnk" becomes "clip_PAL.avi".
    Assign(m_folder + base + suffix + inner);
  } else {
    Assign(m_folder + m_name + suffix + m_extension);
  }
  return 0;
}

// Looks for the first free numbered name and takes it, returning the number: "a.txt" becomes
// "a1.txt", or "a (1).txt" when spaced. A path not yet in use stays unchanged and gives -1. No
// file is created.
int32_t CQBPathCString::MakeUnique(bool spaced) {
  if (!Exists(GetString())) return -1;
  for (int32_t n = 1; n < INT32_MAX; ++n) {
    Quelbrook::String candidate;
    candidate.Format(spaced ? u"%s%s (%d)%s" : u"%s%s%d%s", m_folder.GetString(), m_name.GetString(), n,
                     m_extension.GetString());
    if (!Exists(candidate)) {
      Assign(candidate);
      return n;
    }
  }
  return -1;
}

// ---------------------------------------------------------------------------

PathParts::PathParts(const WCHAR* path) {
  // Done before the null check, so a null path leaves valid empty strings in all fields.
  fullPath[0] = drive[0] = directory[0] = name[0] = extension[0] = nameWithExtension[0] = folder[0] = 0;
  if (!path) return;
  WcsCpyN(fullPath, path, 260);
  std::u16string d, dir, n, e;
  Split(fullPath, &d, &dir, &n, &e);
  WcsCpyN(drive, d.c_str(), 4);
  WcsCpyN(directory, dir.c_str(), 256);
  WcsCpyN(name, n.c_str(), 256);
  WcsCpyN(extension, e.c_str(), 256);
  // The combined fields are rebuilt from the stored parts, so they agree with them even where a
  // part was shortened. This one comes first because fullPath is made from it.
  WcsCpyN(nameWithExtension, (std::u16string(name) + extension).c_str(), 260);
  WcsCpyN(fullPath, (std::u16string(drive) + directory + nameWithExtension).c_str(), 260);
  WcsCpyN(folder, (std::u16string(drive) + directory).c_str(), 260);
}

// Gives 0 when the name or extension is missing, and kUnknownType when no row matches. The
// extension may come with or without its dot: ".png" and "png" both give 5.
int32_t GetFileTypeId(const WCHAR* name, const WCHAR* extension) {
  if (!name || !*name || !extension || !*extension) return 0;
  // Must precede the table, which would give 4 for any bmp; "Camera01" with ".bmp" is 10.
  if (WcsNICmp(name, u"Camera", 6) == 0 && WcsICmp(extension, u".bmp") == 0) return 10;
  const WCHAR* ext = extension[0] == u'.' ? extension + 1 : extension;
  for (const TypeRow& row : kFileTypes) {
    if (WcsICmp(ext, row.extension) == 0) return row.id;
  }
  return kUnknownType;
}

bool NormalizeExtensionFilter(WCHAR* text, size_t capacity) {
  if (!text || !*text) return true;
  const std::u16string normalized = NormalizedFilter(text);
  // Checked here although CopyOut tests it too, because CopyOut would blank the caller's text.
  // "bmp" needs a capacity of 6 for ".bmp;" and its terminator.
  if (normalized.size() + 1 > capacity) return false;
  return CopyOut(normalized, text, capacity);
}

void NormalizeExtensionFilter(Quelbrook::String& text) {
  if (text.IsEmpty()) return;
  text = ToString(NormalizedFilter(text.GetString()));
}

bool GetExtensionFilter(const WCHAR* path, WCHAR* out, size_t outCount) {
  if (out && outCount) out[0] = 0;
  const WCHAR* dot = path ? WcsRChr(path, u'.') : nullptr;
  if (!dot) return false;
  // The dot is skipped because NormalizedFilter puts one in front. A path ending in a dot thus
  // yields an empty filter, and still true if the buffer has room.
  return CopyOut(NormalizedFilter(dot + 1), out, outCount);
}

bool GetExtensionFilter(const WCHAR* path, Quelbrook::String& out) {
  out.Empty();
  const WCHAR* dot = path ? WcsRChr(path, u'.') : nullptr;
  if (!dot) return false;
  out = ToString(NormalizedFilter(dot + 1));
  return true;
}

// Writes the path without its prefix, or whole if the prefix does not match, and returns a pointer
// to the terminator so that more text can be appended. The destination must have room for the rest
// and its zero.
WCHAR* StripPathPrefix(WCHAR* destination, const WCHAR* path, const WCHAR* prefix) {
  if (!destination) return nullptr;
  if (!path) {
    destination[0] = 0;
    return destination;
  }
  const size_t n = prefix ? WcsLen(prefix) : 0;
  const WCHAR* rest = (n > 0 && WcsNICmp(path, prefix, n) == 0) ? path + n : path;
  const size_t length = WcsLen(rest);
  // A move, not a copy, lets destination and path be the same buffer.
  std::char_traits<char16_t>::move(destination, rest, length + 1);
  return destination + length;
}

bool IsUncPath(const WCHAR* path) {
  // The second character is read only once the first is known to be a separator, so an empty
  // string is not overrun. Mixed pairs such as "\/" do not count.
  return path && IsSeparator(path[0]) && IsSeparator(path[1]) && path[0] == path[1];
}

bool IsAbsolutePath(const WCHAR* path) {
  if (!path || !*path) return false;
  const bool drive = ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z')) && path[1] == u':';
  // A drive letter with a colon is enough, even without a separator behind it. A single leading
  // slash counts, a single backslash does not.
  return drive || IsUncPath(path) || path[0] == u'/';
}

// Puts the base folder in front of a relative path. No separator is added, so the base must end
// with one. The destination must hold MAX_PATH characters, and may be the path's own buffer, since
// the result is built apart.
bool MakeAbsolutePath(WCHAR* destination, const WCHAR* path, const WCHAR* baseFolder) {
  if (!destination) return false;
  std::u16string result = path ? path : u"";
  if (!IsAbsolutePath(path)) result = std::u16string(baseFolder ? baseFolder : u"") + result;
  return CopyOut(result, destination, MAX_PATH);
}

bool CreateFolderTree(const WCHAR* folder) {
  if (!folder || !*folder) return false;
  std::u16string path(folder);
  while (path.size() > 1 && IsSeparator(path.back())) path.pop_back();
  DWORD a = GetFileAttributesW(path.c_str());
  if (a != INVALID_FILE_ATTRIBUTES) return (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // Creates each level from the top: for "C:\a\b" the prefixes are "C:", which is skipped, then
  // "C:\a" and "C:\a\b". Starting at 1 avoids an empty prefix for a leading separator.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && !IsSeparator(path[i])) continue;
    const std::u16string prefix = path.substr(0, i);
    if (prefix.size() == 2 && prefix[1] == u':') continue;  // a drive
    a = GetFileAttributesW(prefix.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
      // ERROR_ALREADY_EXISTS is accepted because another thread or program may have made the
      // folder since the check above.
      if (!CreateDirectoryW(prefix.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    } else if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
      return false;
    }
  }
  a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool CreateParentFolder(const WCHAR* filePath) {
  if (!filePath || WcsLen(filePath) > 519) return false;
  std::u16string path(filePath);
  const size_t cut = path.find_last_of(u"\\/");
  // Without a separator there is no parent to create, which gives false. A separator at position 0
  // means the root, which needs no creating, so that gives true.
  if (cut == std::u16string::npos || cut == 0) return cut == 0;
  return CreateFolderTree(path.substr(0, cut).c_str());
}

HRESULT ResolveShortcut(const WCHAR* linkPath, WCHAR* out) {
  if (out) out[0] = 0;
  if (!linkPath || !out) return E_INVALIDARG;
  std::u16string stored;
  // The stored text is not used further; reading it only makes sure that the path is a link before
  // it is resolved.
  if (!ReadLinkTarget(linkPath, &stored)) return E_FAIL;
  std::u16string target;
  if (!GetFinalPath(linkPath, &target)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  return CopyOut(target, out, MAX_PATH) ? S_OK : HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
}

// Gives the target as stored in the link, whereas ResolveShortcut returns what GetFinalPath makes
// of it.
HRESULT GetShortcutTarget(const WCHAR* linkPath, Quelbrook::String& out) {
  out.Empty();
  if (!linkPath) return E_INVALIDARG;
  std::u16string target;
  if (!ReadLinkTarget(linkPath, &target)) return E_FAIL;
  // Leaves room for a terminator in a MAX_PATH buffer: with 260, the longest accepted target has
  // 259 characters.
  if (target.size() >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  out = ToString(target);
  return S_OK;
}
