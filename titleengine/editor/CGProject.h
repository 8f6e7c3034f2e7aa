// CGProject: the title project (one static instance): the pages being
// edited live as page files in the working folder under "___Temp.zeb".
// Start-up makes a new project in the engine's Current folder; the engine
// works in single-page mode unless a host turns numbering on.
#pragma once

#include <cstdint>
#include <string>

class CGProject {
 public:
  // Library start: names cleared, numbering on.
  void Init();
  void SetNumbering(int on);
  // A new untitled project of one page in the working folder, whose files
  // are deleted.
  void New(const char* workingFolder);
  void InsertPage(int32_t n);
  // Single-page mode: 0, nothing done. Otherwise the editor's page is saved
  // and the next page opened (a new one after the last); 1.
  int NextPage();
  // "<folder>/<name>[_NNN].pg" of a project path.
  std::string PagePath(const std::string& project, int32_t n) const;

  int32_t modified = 0;
  int32_t pageCount = 0, currentPage = 0;
  int32_t untitled = 0;
  std::string workPath, targetPath, name;
  int32_t writeVersionFile = 0, numberedPages = 0;
  int32_t operationsEnabled = 0;
};

CGProject& Engine_Project();
