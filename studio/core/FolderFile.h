// A folder as a file: its contents are the wide text "FOLDER: <path>\n". The
// entries themselves are listed by QBReadFolder.
#pragma once

#include <string>

#include "studio/core/File.h"
#include "studio/core/MoList.h"

class FolderFile : public File {
 public:
  // A missing folder is created when the mode is exactly 2 (create), else
  // the file stays unopened; so does a path that is not a folder. The
  // pattern is "*" when null or empty.
  FolderFile(const WCHAR* path, const WCHAR* pattern, int32_t mode);

  int32_t Read(void* buffer, int32_t count, OverlappedRequest* request = nullptr) override;
  int32_t Write(const void*, int32_t, OverlappedRequest* = nullptr) override { return -1; }
  // Origins 0 and 1 only.
  int64_t Seek(int64_t offset, int32_t origin) override;
  int64_t GetSize() override { return -1; }
  int32_t SetSize(int64_t) override { return -1; }
  int32_t Reserved8() override { return 0; }
  int32_t Reserved9() override { return 0; }
  // Wide characters up to and including the line feed (at most size / 2 - 1),
  // terminated; returns the number of bytes stored.
  int32_t ReadLine(char* buffer, int32_t size) override;
  int32_t Status() override { return (!m_folder.empty() && !m_pattern.empty()) ? 0 : -1; }

  const WCHAR* GetFolder() const { return m_folder.c_str(); }
  const WCHAR* GetPattern() const { return m_pattern.c_str(); }

 private:
  std::u16string m_text;  // "FOLDER: " + path + "\n"
  int64_t m_position = 0;  // bytes
  std::u16string m_folder;
  std::u16string m_pattern;
};

// The entries of a folder that match a pattern, sorted by name (code unit
// by code unit) or by the compare function.
class QBReadFolder : public moSortedList {
 public:
  // Answers -2 take the entry, -3 skip it, -4 stop listing (success);
  // anything else stops with E_FAIL.
  using Filter = int32_t (*)(const WIN32_FIND_DATAW& match, void* user);
  using EntryCompare = int32_t (*)(const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b);

  class QBFindData : public moBase {
   public:
    QBFindData(const WIN32_FIND_DATAW& data, EntryCompare compare) : m_data(data), m_compare(compare) {}
    int32_t Compare(const moBase* other) const override;
    const WIN32_FIND_DATAW& Data() const { return m_data; }

   private:
    WIN32_FIND_DATAW m_data;
    EntryCompare m_compare;
  };

  QBReadFolder() = default;
  ~QBReadFolder() override;

  // Lists the folder; 0, the system error as 0xC665xxxx when nothing
  // matches, E_FAIL when the filter stops the listing, 0xC6710005 or
  // E_OUTOFMEMORY when memory runs out.
  HRESULT Read(const WCHAR* folder, const WCHAR* pattern, void* user);
  // ANSI form: each byte widened to one character.
  HRESULT Read(const char* folder, const char* pattern, void* user);

  const WCHAR* GetName(uint32_t i) const;
  // folder + '/' + name in a new array the caller deletes; null past the end.
  WCHAR* GetFullPath(uint32_t i) const;
  const WIN32_FIND_DATAW* GetEntry(uint32_t i) const;
  // An entry of that name (at most 259 characters); 0 or E_OUTOFMEMORY.
  HRESULT AddEntry(const WCHAR* name);

  void SetEntryCompare(EntryCompare compare) { m_entryCompare = compare; }
  void SetFilter(Filter filter) { m_filter = filter; }
  void SetSkipDots(bool skip) { m_skipDots = skip; }

  void Clear();

 private:
  EntryCompare m_entryCompare = nullptr;
  Filter m_filter = nullptr;
  std::u16string m_folder;
  std::u16string m_pattern;
  bool m_skipDots = false;
};

// 0xC665xxxx: a failed system call's error number in the low 16 bits.
constexpr HRESULT HResultFromSystemError(DWORD error) {
  return static_cast<HRESULT>(0xC6650000u | (error & 0xFFFFu));
}
