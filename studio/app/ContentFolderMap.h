// ContentFolderMap: localised display names for the program's content
// folders and files, from an XML manifest of the content tree (a disk name
// and a localised name per folder and file, demo folders marked), and the
// reverse map from localised paths back to disk paths.
//
// Lifecycle: one map per process, loaded once in start-up and cleared at
// shutdown; read-only in between; used on the main thread only. A missing or
// malformed manifest leaves the map empty, and lookups answer their input.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/ResultCodes.h"
#include "platform/win32/Types.h"

class ContentFolderMap {
 public:
  struct Node {
    std::u16string diskName;    // as written; matched without regard to case
    std::u16string localeName;  // as written
    int32_t demo = 0;
    Node* nextDirectory = nullptr;
    Node* firstDirectory = nullptr;
    Node* file = nullptr;  // a folder: its first file; a file: the next one
  };

  // Reads the manifest (DIRECTORY and FILE elements with NAME, LOCALE and
  // DEMO attributes below the document element) and builds the tree and the
  // reverse map. The map is left empty when the manifest cannot be read.
  static HRESULT Load(const WCHAR* manifestPath, const WCHAR* contentRoot);
  static void Clear();

  // The node of a folder path (below the root element); without `directory`
  // the folder's first file. Null when there is none. A path naming a ".lnk"
  // shortcut is taken as the shortcut's target.
  static Node* FindNode(const WCHAR* path, bool directory);
  // A folder: its localised name and demo flag when known, 0 either way. A
  // file: its localised name, or its own name and extension with E_FAIL.
  static HRESULT Localize(const WCHAR* path, std::u16string* name, int32_t* demo, bool isFolder);
  static HRESULT Delocalize(const WCHAR* folder, const WCHAR* localName, std::u16string* diskName);
  static HRESULT GetLocalizedName(const Node* firstFile, const WCHAR* name, std::u16string* out);
  // The disk path of a localised path (as the disk writes it), or the path.
  static HRESULT GetRealPath(const WCHAR* localPath, std::u16string* diskPath);
  // Files of a list; with a substring, those whose disk name (without case)
  // contains it (flag set) or does not (flag clear).
  static HRESULT CountEntries(const Node* firstFile, int32_t* count, bool containing, const WCHAR* substring);

  static const Node* Root();
};
