// The web site built around a published movie: the template set that
// matches the page layout, screen resolution and optional style is copied
// from the template base into the target folder (names lower-cased), the
// page variables are defined from the publishing settings, index.htx (and
// content.htx when the start page is the content page) are expanded into
// index.htm and content.htm, and the copied templates are deleted again.
//
// Lifecycle: made per build with the settings, the template base and the
// target folder; Run once. Runs on the publication's thread.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/win32/Types.h"
#include "studio/publishing/WebTemplate.h"

struct IQBPropertySet;

inline constexpr UINT kMsgWebCopyFailed = 14347;

class CWebPageBuild {
 public:
  // `base` and `target` are folders (a trailing separator is added).
  CWebPageBuild(IQBPropertySet* settings, std::u16string base, std::u16string target);

  // A box of message `id` with its formatted text.
  std::function<void(UINT id, const std::u16string& text)> box;
  // Writes the percentage and pumps; true when the user aborted.
  std::function<bool(int percent)> progress;
  // Each file copied into the target folder (its path below it).
  std::function<void(const std::u16string& name)> copied;
  // Each page written.
  std::function<void(const std::u16string& name)> page;
  // Lines for the status log.
  std::function<void(const std::u16string& line)> statusLine;

  // BuildWebPages: 0 on success and when aborted, the copy's failure else.
  HRESULT Run();

  // The steps, for the tool's single-template expansion too.
  HRESULT CopyWebTemplates();
  // With `copyStartFile` false the start file is only judged, not copied.
  void DefinePageVariables(bool copyStartFile = true);
  void WritePage(const std::u16string& name);
  void EndWebPages();
  // Templates of the target folder that "include" may open: every file of
  // the folder (for expanding a template in place) instead of the copies.
  void AllowFolderTemplates();

  WebPageState& State() { return state_; }
  CWebTemplates& Templates() { return templates_; }
  const std::u16string& TargetFolder() const { return target_; }

 private:
  // Copies `source` folder's entries (recursively) into the target folder or
  // its subfolder; false when the folder cannot be read or a copy fails.
  bool CopyFolder(const std::u16string& source, bool lowerCase);
  HRESULT CopyFiles(const std::u16string& sourceFolder, bool reportErrors);
  bool CopyOneFile(const std::u16string& path, const std::u16string& subfolder);
  void ShowCopyError(const std::string& reason);
  bool OpenTemplate(const std::u16string& name, std::string* bytes);
  bool Progress(int percent) { return progress && progress(percent); }

  IQBPropertySet* settings_;
  std::u16string base_, target_;
  WebPageState state_;
  CWebTemplates templates_;
  std::string page_;
  // Lower-case template names of the target folder -> their file names.
  std::map<std::u16string, std::u16string> templateFiles_;
  // Files this build copied into the target folder's top level.
  std::vector<std::u16string> copiedFiles_;
};
