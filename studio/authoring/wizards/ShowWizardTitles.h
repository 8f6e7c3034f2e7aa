// The style pages' title previews: one record per listed title template
// (its working copy in the wizard's working folder, its rendered 320 x 240
// preview, which of its two text fields holds line 1) and one helper per
// title list (opening slates, lower thirds, closing slates) that opens the
// current record's page in the title engine, writes the list's two lines
// into its fields and renders it into the preview area.
//
// Lifecycle: records and helpers are made with their page and live until the
// wizard goes. A helper is open between Open and Close, holding the title
// engine's lock; at most one helper in the process is current. All on the
// wizard's user-interface thread. Without the title-engine adapter a helper
// stays closed and draws nothing.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi/GdiPlus.h"
#include "studio/authoring/wizards/ShowWizardPages.h"

struct IZebTitleEngine;

namespace wizard {

class ShowWizardWindow;

struct CShowWizardZebFile {
  std::u16string sourcePath;   // the template in the Content folder
  std::u16string workingPath;  // its title page's copy in the working folder
  std::u16string programCopy;  // an animated-title program's copy, else empty
  std::unique_ptr<Gdiplus::Bitmap> preview;
  int32_t line1Field = -1, line2Field = -1;
};

// The working paths of a template copied into `workingFolder`: a plain page
// under its own name; a ".pgx" program's title page under the page's name
// (read from the program, a leading separator meaning the Content folder)
// and the program under its own.
CShowWizardZebFile MakeTitleRecord(const std::u16string& source, const std::string& workingFolder,
                                   const std::u16string& contentFolder);

class CShowWizardZebHelper {
 public:
  // `lines` are the list's two title lines (the wizard's CGText entries);
  // `stopVideo` stops the background preview before a title is shown.
  CShowWizardZebHelper(ShowWizardWindow* window, std::array<std::u16string*, 2> lines,
                       std::function<void()> stopVideo);
  ~CShowWizardZebHelper();
  CShowWizardZebHelper(const CShowWizardZebHelper&) = delete;
  CShowWizardZebHelper& operator=(const CShowWizardZebHelper&) = delete;

  void AddRecord(CShowWizardZebFile* record) { m_records.push_back(record); }
  void SetLabels(ShowWizardItem* list, ShowWizardItem* line1, ShowWizardItem* line2) {
    m_listLabel = list;
    m_lineLabels = {line1, line2};
  }
  CShowWizardZebFile* Current() const { return m_current; }
  bool IsOpen() const { return m_engine != nullptr; }

  // Opens the current record's page (closing another helper first); false
  // without an adapter or a page.
  bool Open();
  // Saves the page into its working copy and lets the engine go.
  void Close();
  // Writes the lines into the page's two fields (an empty line as " "),
  // then renders when a text changed or `force` is set, else draws.
  HRESULT SyncFields(bool force);
  void Render();
  void Draw();

  // A title choice received the focus: its record becomes current and its
  // page is previewed with the lines.
  void OnSelectTitle(ShowWizardItem* item);
  // The edit of line `line` (0 or 1) received the focus, changed or lost it.
  void OnEditFocus(int line);
  void OnEditChange(int line, const std::u16string& text);
  void OnEditLeave();
  // Frees the previews of every record but the current one.
  void FreeOtherBitmaps();

 private:
  ShowWizardWindow* m_window;
  std::array<std::u16string*, 2> m_lines;
  std::function<void()> m_stopVideo;
  std::vector<CShowWizardZebFile*> m_records;
  CShowWizardZebFile* m_current = nullptr;
  IZebTitleEngine* m_engine = nullptr;
  ShowWizardItem* m_listLabel = nullptr;
  std::array<ShowWizardItem*, 2> m_lineLabels{};
  int32_t m_editField = -1;
};

}  // namespace wizard
