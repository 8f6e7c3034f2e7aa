// An OLE object content: a document part another application served, shown
// as a still picture (the "Path" PNG in the show's media folder, or its
// "-small" working copy when present). No OLE servers exist here: a stored
// object ("DATA_LINK", "DATA_STORAGE", "DATA_STREAM", "OLEFILE",
// "KEYWORDS") is kept as inert data, never loaded, and its picture is never
// rendered again. New objects cannot be created (class not registered).
//
// Lifecycle: built over a stored set by the content factory; deleted by its
// entry. It never deletes its pictures: they cannot be made again.
#pragma once

#include <string>
#include <vector>

#include "studio/show/ImageContent.h"

// {902A96E3-156E-4590-9077-FFA0D69B9541}: "File_Type" of OLE contents made by type.
extern const GUID kOleContentFileType;

// One entry of a content's command list.
struct QBContentCommand {
  int32_t id = 0;
  std::u16string text;
  int32_t menuFlags = 0;
  int32_t kind = 0;
};

class CQBContentOLE : public CQBContentImg {
 public:
  static constexpr int32_t kApplicationCommand = 11107;
  static constexpr int32_t kApplicationCommandText = 11106;
  static constexpr int32_t kFirstVerbCommand = 13052;

  // The stored code of a code given at creation (26-33), else the code itself.
  static int32_t StoredCode(int32_t given);
  // A new object of a given code: REGDB_E_CLASSNOTREG (no server can make one;
  // nothing is written); E_FAIL for codes outside the kind.
  static HRESULT CreateNew(int32_t given);

  // Over a stored set (a reference is taken). Nothing is instantiated.
  CQBContentOLE(IQBShowHost* host, IQBPropertySet* set);
  ~CQBContentOLE() override;

  // Linking a file needs its server: REGDB_E_CLASSNOTREG; an empty path does nothing.
  HRESULT SetPath(const std::u16string* path, bool updateThumbnail) override;
  // "<folder><name>-small<extension>" of the picture.
  std::u16string GetWorkingCopyPath() override;
  // The picture cannot be rendered again: false, nothing is written.
  bool UpdateResourceCopy(bool force, bool duplicate) override;
  bool FileExists() override { return true; }
  HRESULT UpdateThumbnail() override { return 0; }
  HRESULT AppendKeywordText(std::u16string*) override { return E_FAIL; }
  // Kept: no picture of an OLE content can be made again.
  void DeleteGeneratedFiles() override {}
  // Copies the picture and its working copy to new unique names.
  HRESULT OnDuplicated(CQBContent* source) override;

  // The command list: the application entry for codes 26-29; the object's
  // verbs would follow, but no server gives them.
  HRESULT FillCommands(std::vector<QBContentCommand>* list);
  HRESULT RunCommand(int32_t, intptr_t) { return 0; }
  HRESULT StartProducer() { return 0; }
  HRESULT UpdateIfDirty() { return 0; }

  // The show's media folder + the name part of `name` + ".png", numbered
  // when taken so that neither it nor its "-small" copy exists; created
  // empty and exclusively. Empty without an open show or when it cannot be made.
  std::u16string NewPictureFile(const std::u16string& name);
};
