/*
 * Serves a folder path as a short readable text and lists a folder's entries into a sorted list.
 * FolderFile builds its text once in the constructor, and Read, Seek and ReadLine share one byte
 * position in it. QBReadFolder::Read runs the system's find loop, puts each match through the
 * filter or the dot check and adds the accepted ones as entries the list owns. The folder it
 * stores is what GetFullPath later puts before a name.
 */
#include "studio/core/FolderFile.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/win32/WideChar.h"
#include "studio/core/FileBytes.h"

namespace {

// Read returns this for a caught std::bad_alloc, while a failed nothrow allocation of an entry
// gives E_OUTOFMEMORY.
constexpr HRESULT kNoMemoryForSearch = static_cast<HRESULT>(0xC6710005u);

bool IsFolder(const WCHAR* path) {
  const DWORD a = GetFileAttributesW(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }

}  // namespace

FolderFile::FolderFile(const WCHAR* path, const WCHAR* pattern, int32_t mode) : File(path, mode) {
  if (!path || !*path) return;
  if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) {
    if (mode != FILE_MODE_CREATE || !CreateDirectoryW(path, nullptr)) return;
  }
  if (!IsFolder(path)) return;
  // Reached only by an existing folder; on the earlier returns m_folder stays empty, so Status()
  // is -1 and reads fail.
  m_folder = path;
  m_pattern = (pattern && *pattern) ? pattern : u"*";
  m_text = u"FOLDER: " + m_folder + u"\n";
}

int32_t FolderFile::Read(void* buffer, int32_t count, OverlappedRequest*) {
  if (Status() != 0 || count < 0 || m_position < 0) return -1;
  // Position and total count bytes, two per character. For the folder "C:/a" the text has 13
  // characters or 26 bytes, so reads of 20 return 20, then 6, then 0.
  const int64_t total = static_cast<int64_t>(m_text.size() * sizeof(char16_t));
  if (m_position >= total) return 0;
  const int64_t n = std::min<int64_t>(count, total - m_position);
  std::memcpy(buffer, reinterpret_cast<const uint8_t*>(m_text.data()) + m_position, static_cast<size_t>(n));
  m_position += n;
  return static_cast<int32_t>(n);
}

int64_t FolderFile::Seek(int64_t offset, int32_t origin) {
  int64_t target;
  if (origin == 2 || !filebytes::SeekTarget(m_position, 0, offset, origin, &target)) return -1;
  if (target < 0) return -1;
  m_position = target;
  return m_position;
}

int32_t FolderFile::ReadLine(char* buffer, int32_t size) {
  if (!buffer || size < 2 || Status() != 0) return -1;
  // One character is kept back for the terminator: size 10 leaves room for 4 characters, and size
  // 2 stores just the terminator and returns 0.
  const int32_t room = size / 2 - 1;
  int32_t stored = 0;
  char16_t c = 0;
  while (stored < room && Read(&c, sizeof(c)) == static_cast<int32_t>(sizeof(c))) {
    std::memcpy(buffer + stored * 2, &c, sizeof(c));
    ++stored;
    if (c == u'\n') break;
  }
  const char16_t zero = 0;
  std::memcpy(buffer + stored * 2, &zero, sizeof(zero));
  return stored * 2;
}

// ---------------------------------------------------------------------------

int32_t QBReadFolder::QBFindData::Compare(const moBase* other) const {
  const auto* o = static_cast<const QBFindData*>(other);
  if (m_compare) {
    const int32_t r = m_compare(m_data, o->m_data);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  }
  // Code unit order is case-sensitive: "B" (0x42) sorts before "a" (0x61).
  const int c = std::u16string_view(m_data.cFileName).compare(std::u16string_view(o->m_data.cFileName));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

QBReadFolder::~QBReadFolder() { Clear(); }

void QBReadFolder::Clear() {
  for (uint32_t i = GetCount(); i > 0; --i) delete GetAt(i - 1);
  RemoveAll();
}

HRESULT QBReadFolder::Read(const WCHAR* folder, const WCHAR* pattern, void* user) {
  try {
    Clear();
    m_folder = folder ? folder : u"";
    m_pattern = pattern ? pattern : u"*";
    std::u16string search = m_folder;
    if (!m_pattern.empty()) {
      if (!search.empty() && !IsSeparator(search.back())) search += u'/';
      search += m_pattern;
    }
    WIN32_FIND_DATAW match;
    HANDLE find = FindFirstFileW(search.c_str(), &match);
    if (find == INVALID_HANDLE_VALUE) return HResultFromSystemError(GetLastError());
    HRESULT result = S_OK;
    do {
      bool take;
      if (m_filter) {
        // A filter replaces the dot check, so m_skipDots has no effect while one is set.
        const int32_t answer = m_filter(match, user);
        // Entries taken so far stay in the list, here as well as after an error answer.
        if (answer == -4) break;
        if (answer == -2) {
          take = true;
        } else if (answer == -3) {
          take = false;
        } else {
          result = E_FAIL;
          break;
        }
      } else {
        const std::u16string_view name(match.cFileName);
        take = !(m_skipDots && (name == u"." || name == u".."));
      }
      if (take) {
        // The entry keeps its own copy of the compare function, so SetEntryCompare must come
        // before Read or AddEntry to affect their entries.
        auto* entry = new (std::nothrow) QBFindData(match, m_entryCompare);
        if (!entry) {
          result = E_OUTOFMEMORY;
          break;
        }
        try {
          Add(entry);
        } catch (...) {
          delete entry;
          throw;
        }
      }
    } while (FindNextFileW(find, &match));
    FindClose(find);
    return result;
  } catch (const std::bad_alloc&) {
    return kNoMemoryForSearch;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT QBReadFolder::Read(const char* folder, const char* pattern, void* user) {
  auto widen = [](const char* s) {
    std::u16string w;
    if (s) {
      // Going through unsigned char keeps byte 0xE9 at U+00E9; a signed char would be
      // sign-extended to 0xFFE9.
      for (; *s; ++s) w += static_cast<char16_t>(static_cast<unsigned char>(*s));
    }
    return w;
  };
  const std::u16string f = widen(folder), p = widen(pattern);
  return Read(f.c_str(), pattern ? p.c_str() : nullptr, user);
}

const WIN32_FIND_DATAW* QBReadFolder::GetEntry(uint32_t i) const {
  if (i >= GetCount()) return nullptr;
  // Points into the entry itself, so it must not be used after Clear or another Read.
  return &static_cast<const QBFindData*>(GetAt(i))->Data();
}

const WCHAR* QBReadFolder::GetName(uint32_t i) const {
  const WIN32_FIND_DATAW* e = GetEntry(i);
  return e ? e->cFileName : nullptr;
}

WCHAR* QBReadFolder::GetFullPath(uint32_t i) const {
  const WCHAR* name = GetName(i);
  if (!name) return nullptr;
  std::u16string full = m_folder;
  if (!full.empty() && !IsSeparator(full.back())) full += u'/';
  full += name;
  // Allocated as an array, so the caller must release it with delete[].
  auto* out = new (std::nothrow) WCHAR[full.size() + 1];
  if (!out) return nullptr;
  std::copy(full.begin(), full.end(), out);
  out[full.size()] = 0;
  return out;
}

HRESULT QBReadFolder::AddEntry(const WCHAR* name) {
  WIN32_FIND_DATAW data;
  // Attributes, sizes and times of an added entry stay zero; only the name is filled in.
  std::memset(&data, 0, sizeof(data));
  if (name) WcsCpyN(data.cFileName, name, MAX_PATH);
  data.cFileName[MAX_PATH - 1] = 0;
  auto* entry = new (std::nothrow) QBFindData(data, m_entryCompare);
  if (!entry) return E_OUTOFMEMORY;
  try {
    Add(entry);
  } catch (...) {
    delete entry;
    return E_OUTOFMEMORY;
  }
  return S_OK;
}
