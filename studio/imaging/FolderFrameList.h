// The numbered picture files of one folder, ordered by their numbers: a file
// named "<text><n>.<ext>" is frame n, "<text><a>-<b>.<ext>" covers frames a
// to b. Owned by the folder module; lives until the module is released.
#pragma once

#include <cstdint>
#include <string>

#include "studio/core/FolderFile.h"

// The last frame number of a name (after its last '/' or '\'), with the first
// in *first; -1 for a name without one. A number is its last nine digits.
int64_t ParseFrameNumber(const WCHAR* name, int64_t* first);

// What the folder listing noticed beside the frames.
struct FolderNotes {
  static constexpr uint32_t kBlack = 1, kColour = 2, kWhite = 4, kIcon = 8, kHeader = 16;
  uint32_t bits = 0;
  std::u16string icon, header;
};

class FolderFrameList {
 public:
  FolderFrameList();
  // Lists the folder; with notes, the matte folders, icon and header found.
  HRESULT Read(const std::u16string& folder, const WCHAR* pattern, FolderNotes* notes);
  // Frames covered by all entries (each last - first + 1).
  uint64_t FrameTotal();
  // The entry covering frame i, or -1.
  int64_t EntryForFrame(uint64_t frame);
  // The full path of the entry covering frame i; empty past the end.
  std::u16string PathForFrame(uint64_t frame);
  // The last frame number of the file covering frame i, or -1.
  int64_t NumberForFrame(uint64_t frame);
  // Adds a file name; returns the new entry's full path (empty on failure).
  std::u16string Add(const std::u16string& name);
  bool Empty() { return FrameTotal() == 0; }

 private:
  QBReadFolder m_folder;
  std::u16string m_path;
  int64_t m_total = -1;
};
