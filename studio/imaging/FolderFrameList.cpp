/*
 * Turns a folder listing into a run of frames by reading the numbers in the file names. Read comes
 * first; it lists the folder through m_folder, which the constructor has given the compare and
 * filter callbacks. Frames are counted by position, not by number: files 3, 7 and 10-12 make five
 * frames, and frame 1 is file 7. The total is cached in m_total until Read or Add changes the
 * list.
 */
#include "studio/imaging/FolderFrameList.h"

#include <algorithm>

#include "platform/win32/WideChar.h"

namespace {

int32_t CompareEntries(const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b) {
  int64_t fa, fb;
  const int64_t na = ParseFrameNumber(a.cFileName, &fa), nb = ParseFrameNumber(b.cFileName, &fb);
  return na < nb ? -1 : na > nb ? 1 : 0;
}

bool Is(const WCHAR* name, const char* text) { return WcsICmp(name, Utf8ToUtf16(text).c_str()) == 0; }

// Numbered names leave before the notes are touched, so "icon.5.png" is never noted as the icon.
// `user` is the notes pointer given to Read, which may be null.
int32_t FilterEntries(const WIN32_FIND_DATAW& match, void* user) {
  int64_t first;
  if (ParseFrameNumber(match.cFileName, &first) >= 0) return -2;
  if (!user) return -3;
  FolderNotes* notes = static_cast<FolderNotes*>(user);
  const WCHAR* name = match.cFileName;
  if (Is(name, "black")) {
    notes->bits |= FolderNotes::kBlack;
  } else if (Is(name, "grey") || Is(name, "gray") || Is(name, "color")) {
    notes->bits |= FolderNotes::kColour;
  } else if (Is(name, "white")) {
    notes->bits |= FolderNotes::kWhite;
  } else if (std::u16string(name).size() >= 5 && WcsICmp(std::u16string(name).substr(0, 5).c_str(), u"icon.") == 0) {
    notes->bits |= FolderNotes::kIcon;
    notes->icon = std::u16string(name).substr(0, 259);
  } else if (Is(name, "header.xml")) {
    notes->bits |= FolderNotes::kHeader;
    notes->header = name;
  }
  // 31 is 1 + 2 + 4 + 8 + 16: all five kinds of note have been made.
  return notes->bits == 31 ? -4 : -3;
}

}  // namespace

int64_t ParseFrameNumber(const WCHAR* name, int64_t* first) {
  *first = -1;
  std::u16string n(name);
  const size_t slash = n.find_last_of(u"\\/");
  if (slash != std::u16string::npos) n = n.substr(slash + 1);
  const size_t dot = n.rfind(u'.');
  if (dot == std::u16string::npos || dot + 1 == n.size()) return -1;
  // Digits directly before the dot, then optionally '-' and more digits.
  auto digitsBefore = [&](size_t end, size_t* start) -> int64_t {
    size_t s = end;
    while (s > 0 && n[s - 1] >= u'0' && n[s - 1] <= u'9' && end - s < 9) --s;  // 9 digits at most
    *start = s;
    if (s == end) return -1;
    int64_t v = 0;
    for (size_t i = s; i < end; ++i) v = v * 10 + (n[i] - u'0');
    return v;
  };
  size_t start;
  const int64_t last = digitsBefore(dot, &start);
  if (last < 0) return -1;
  int64_t low = last;
  // "shot 10-19.png" gives last 19 and other 10; "shot-5.png" has no digits before the '-', so low
  // stays 5. In a run of more than nine digits, n[start - 1] is itself a digit, so no range is
  // looked for.
  if (start >= 2 && n[start - 1] == u'-') {
    size_t s2;
    const int64_t other = digitsBefore(start - 1, &s2);
    if (other >= 0) low = other;
  }
  *first = std::min(low, last);
  // A range written backwards, "19-10", gives the same result as "10-19", which keeps last - first
  // + 1 positive.
  return std::max(low, last);
}

FolderFrameList::FolderFrameList() {
  m_folder.SetEntryCompare(CompareEntries);
  m_folder.SetFilter(FilterEntries);
  m_folder.SetSkipDots(true);
}

HRESULT FolderFrameList::Read(const std::u16string& folder, const WCHAR* pattern, FolderNotes* notes) {
  m_path = folder;
  m_total = -1;
  return m_folder.Read(folder.c_str(), pattern, notes);
}

uint64_t FolderFrameList::FrameTotal() {
  if (m_total >= 0) return static_cast<uint64_t>(m_total);
  int64_t total = 0;
  for (uint32_t i = 0; i < m_folder.GetCount(); ++i) {
    int64_t first;
    const int64_t last = ParseFrameNumber(m_folder.GetName(i), &first);
    if (last >= 0) total += last - first + 1;
  }
  m_total = total;
  return static_cast<uint64_t>(total);
}

int64_t FolderFrameList::EntryForFrame(uint64_t frame) {
  uint64_t sum = 0;
  for (uint32_t i = 0; i < m_folder.GetCount(); ++i) {
    int64_t first;
    const int64_t last = ParseFrameNumber(m_folder.GetName(i), &first);
    if (last < 0) continue;
    sum += static_cast<uint64_t>(last - first + 1);
    // For entries 3, 7 and 10-12 the sum runs 1, 2, 5, so frames 2 to 4 all give entry 2 and frame
    // 5 gives -1.
    if (sum > frame) return i;
  }
  return -1;
}

std::u16string FolderFrameList::PathForFrame(uint64_t frame) {
  const int64_t i = EntryForFrame(frame);
  if (i < 0) return {};
  WCHAR* path = m_folder.GetFullPath(static_cast<uint32_t>(i));
  if (!path) return {};
  std::u16string out(path);
  delete[] path;
  return out;
}

int64_t FolderFrameList::NumberForFrame(uint64_t frame) {
  const int64_t i = EntryForFrame(frame);
  if (i < 0) return -1;
  int64_t first;
  // A file covering 10-19 gives 19 for each of its frames, so adding one yields a number after the
  // whole range.
  return ParseFrameNumber(m_folder.GetName(static_cast<uint32_t>(i)), &first);
}

std::u16string FolderFrameList::Add(const std::u16string& name) {
  if (FAILED(m_folder.AddEntry(name.c_str()))) return {};
  // Drops the cached total, so that the next FrameTotal counts the new entry too.
  m_total = -1;
  // The new entry's own path, wherever its number sorted it.
  for (uint32_t i = 0; i < m_folder.GetCount(); ++i)
    if (name == m_folder.GetName(i)) {
      WCHAR* path = m_folder.GetFullPath(i);
      if (!path) return {};
      std::u16string out(path);
      delete[] path;
      return out;
    }
  return {};
}
