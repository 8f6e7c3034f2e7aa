/*
 * Moves the editor between the pages of one title project: the editor holds the current page, and
 * the others live as page files next to workPath. Going on to another page saves the current one
 * first, under a file name worked out from currentPage, so the save must come before currentPage
 * changes. Without numbering the project is held to one page, as the file name then has no number
 * to tell pages apart.
 */
#include "titleengine/editor/CGProject.h"

#include "titleengine/editor/CGEditor.h"
#include "titleengine/editor/EngineStartup.h"
#include "titleengine/graphics/FileSystem.h"

void CGProject::Init() {
  workPath.clear();
  targetPath.clear();
  name.clear();
  SetNumbering(1);
}

void CGProject::SetNumbering(int on) { numberedPages = writeVersionFile = on != 0 ? 1 : 0; }

std::string CGProject::PagePath(const std::string& project, int32_t n) const {
  char folder[kCGPathMax] = {}, base[kCGPathMax] = {}, ext[kCGPathMax] = {};
  CGFileSys::SplitPath(project.c_str(), folder, base, ext);
  std::string name = base;
  if (numberedPages) {
    // Indexes start at 0 but file numbers at 1: index 11 becomes 12 and the suffix _012.
    const int32_t number = n + 1;
    name += '_';
    name += static_cast<char>('0' + number / 100 % 10);
    name += static_cast<char>('0' + number / 10 % 10);
    name += static_cast<char>('0' + number % 10);
  }
  return std::string(folder) + "/" + name + ".pg";
}

void CGProject::InsertPage(int32_t n) {
  if (!numberedPages && pageCount > 0) return;
  CGEditor* editor = Engine_Editor();
  if (editor && pageCount > 0) editor->SavePage(PagePath(workPath, currentPage).c_str());
  ++pageCount;
  currentPage = n;
  if (editor) editor->ResetDocument();
  modified = 1;
}

int CGProject::NextPage() {
  CGEditor* editor = Engine_Editor();
  if (!numberedPages || !editor) return 0;
  if (currentPage + 1 >= pageCount) {
    InsertPage(pageCount);
  } else {
    editor->SavePage(PagePath(workPath, currentPage).c_str());
    ++currentPage;
    editor->ResetDocument();
    editor->LoadPage(PagePath(workPath, currentPage).c_str());
  }
  editor->ResetUndo();
  return 1;
}

void CGProject::New(const char* workingFolder) {
  pageCount = 0;
  currentPage = 0;
  // With pageCount at 0, InsertPage neither refuses the page nor saves the old document under the
  // old workPath.
  InsertPage(0);
  untitled = 1;
  name = "Untitled";
  workPath = std::string(workingFolder ? workingFolder : "") + "/___Temp.zeb";
  if (workingFolder) CGFileSys::DeleteFolderFiles(workingFolder);
  modified = 0;
}

CGProject& Engine_Project() {
  static CGProject project;
  return project;
}
