// Path strings: CQBPathCString keeps the parts of a path split out beside
// it, knows the file type of its extension and the video-standard variants
// of a media file. Free helpers work over caller-owned wide buffers.
//
// Paths take '\' and '/' alike; paths built here use '/'. A path is absolute
// when it has a drive letter, a UNC prefix ("\\" or "//") or begins with '/';
// one beginning with '\' is a stored relative path.
#pragma once

#include "platform/win32/ResultCodes.h"
#include "platform/win32/Types.h"
#include "studio/core/String.h"

class CQBPathCString : public Quelbrook::String {
 public:
  static constexpr int32_t kTypeNotComputed = -1;

  explicit CQBPathCString(int32_t resolveLinks = 0);
  CQBPathCString(const Quelbrook::String& path, int32_t resolveLinks);
  CQBPathCString(const WCHAR* path, int32_t resolveLinks);
  CQBPathCString(const CQBPathCString& other);
  virtual ~CQBPathCString();

  CQBPathCString& operator=(const CQBPathCString& other);
  CQBPathCString& operator=(const Quelbrook::String& path);
  CQBPathCString& operator=(const WCHAR* path);
  CQBPathCString& operator+=(const Quelbrook::String& text);
  CQBPathCString& operator+=(const WCHAR* text);

  // Splits the full path again; with resolve links 1 a ".lnk" path is first
  // replaced by the shortcut's target (its own path kept as the link path).
  // The cached file type is computed again for the new path.
  void Parse();

  int32_t GetFileType();
  // A file exists for the path with the suffix of `index` (0 "_TV", 1 "_NTSC",
  // 2 "_PAL"), or with any of them for -1.
  bool FindVideoStandardVariant(int32_t index) const;
  // S_OK when the name ended in a suffix (any case), now removed; E_FAIL otherwise.
  HRESULT RemoveVideoStandardSuffix();
  // With `apply`: folder + base name + suffix (none for -1) + extension.
  int32_t ApplyVideoStandardSuffix(bool apply, int32_t index);
  // -1 when nothing exists at the path; else the first n from 1 on for which
  // "<folder><name> (<n>)<ext>" (spaced) or "<folder><name><n><ext>" names
  // nothing, which becomes the path.
  int32_t MakeUnique(bool spaced);

  const Quelbrook::String& GetFolder() const { return m_folder; }
  const Quelbrook::String& GetDrive() const { return m_drive; }
  const Quelbrook::String& GetDirectory() const { return m_directory; }
  const Quelbrook::String& GetNamePart() const { return m_name; }
  const Quelbrook::String& GetExtension() const { return m_extension; }
  const Quelbrook::String& GetExtensionFilter() const { return m_extensionFilter; }
  const Quelbrook::String& GetFileName() const { return m_fileName; }
  const Quelbrook::String& GetLinkPath() const { return m_linkPath; }
  int32_t GetResolveLinks() const { return m_resolveLinks; }

 private:
  // Base name and inner extension: for an unresolved ".lnk" the name is
  // split once more (clip.avi.lnk: base clip, inner extension .avi).
  void BaseAndInner(Quelbrook::String* base, Quelbrook::String* inner) const;
  void Assign(const WCHAR* path);

  Quelbrook::String m_folder;
  Quelbrook::String m_drive;
  Quelbrook::String m_directory;
  Quelbrook::String m_name;
  Quelbrook::String m_extension;
  Quelbrook::String m_extensionFilter;
  Quelbrook::String m_fileName;
  Quelbrook::String m_linkPath;
  int32_t m_fileType = kTypeNotComputed;
  int32_t m_resolveLinks = 0;
};

// A path split into fixed arrays, each zero-terminated.
struct PathParts {
  WCHAR fullPath[260];
  WCHAR drive[4];
  WCHAR directory[256];
  WCHAR name[256];
  WCHAR extension[256];
  WCHAR nameWithExtension[260];
  WCHAR folder[260];

  explicit PathParts(const WCHAR* path);
};

// The runtime's path splitting: drive ("X:" or empty), directory (up to the
// last separator, kept), name and extension (from the last '.' of the last
// component). Any output may be null.
void SplitPath(const WCHAR* path, Quelbrook::String* drive, Quelbrook::String* directory, Quelbrook::String* name,
               Quelbrook::String* extension);

// File-type id of a name and an extension (leading dot optional): 0 when
// either is empty, 10 for "Camera*" with ".bmp", 28 for an extension not
// in the table.
int32_t GetFileTypeId(const WCHAR* name, const WCHAR* extension);

// In place: trimmed, a leading '.', a trailing ';', lower case; an empty
// string is left alone. False (string unchanged) when the result would not
// fit `capacity` units with its terminator.
bool NormalizeExtensionFilter(WCHAR* text, size_t capacity = MAX_PATH);
void NormalizeExtensionFilter(Quelbrook::String& text);
// The text after the last '.' of the path in filter form; false (out empty)
// when the path has no '.'.
bool GetExtensionFilter(const WCHAR* path, WCHAR* out, size_t outCount = MAX_PATH);
bool GetExtensionFilter(const WCHAR* path, Quelbrook::String& out);
// Copies the path without the prefix (compared without regard to case) into
// the destination, which may be the path itself; returns the copy's end.
WCHAR* StripPathPrefix(WCHAR* destination, const WCHAR* path, const WCHAR* prefix);
bool IsAbsolutePath(const WCHAR* path);
bool IsUncPath(const WCHAR* path);
// An absolute path is copied; any other is appended to the base folder as
// they stand (no separator added). The destination holds MAX_PATH units;
// false (destination empty) when the result does not fit.
bool MakeAbsolutePath(WCHAR* destination, const WCHAR* path, const WCHAR* baseFolder);
// Creates the folder of a file path (cut at its last separator) with every
// missing folder above it; true when it exists afterwards. At most 519 units.
bool CreateParentFolder(const WCHAR* filePath);
// Creates a folder with every missing folder above it; true when it exists afterwards.
bool CreateFolderTree(const WCHAR* folder);

// The resolved target of a shortcut (every link followed) into out
// (MAX_PATH units); out empty and an error result on failure.
HRESULT ResolveShortcut(const WCHAR* linkPath, WCHAR* out);
// The stored target of a shortcut, not resolved; out emptied first.
HRESULT GetShortcutTarget(const WCHAR* linkPath, Quelbrook::String& out);
