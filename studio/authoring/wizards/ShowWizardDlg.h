// The show wizard: asks what kind of show to make and writes the answers into
// the "ShowWizard" settings; the producer builds the show from them. Built
// once over the definition document, run once (DoModal: 1 finished, 2
// cancelled or unable to start), destroyed by the caller. CStyleWizardDlg is
// the same wizard reduced to its style page.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <vector>
#include <string>

#include "platform/gdi/GdiPlus.h"
#include "platform/xml/XmlDocument.h"
#include "studio/authoring/wizards/ShowWizardDefinition.h"
#include "studio/authoring/wizards/ShowWizardKeys.h"
#include "studio/authoring/wizards/ShowWizardPages.h"
#include "studio/authoring/wizards/ShowWizardPlayer.h"
#include "studio/authoring/wizards/ShowWizardSettings.h"
#include "studio/authoring/wizards/ShowWizardTitles.h"
#include "studio/properties/PropertySet.h"

namespace wizard {

struct ShowWizardSetup {
  IQBPropertySet* wizardSet = nullptr;       // the "ShowWizard" group (held for the wizard's life)
  IQBPropertySet* applicationSet = nullptr;  // the Application group
  std::string binFolder;                     // the program's Bin folder
  std::u16string contentFolder;              // taken off the stored media paths
  std::string definitionPath;                // the definition document
  std::string workingFolder;                 // "Wizard/Temp" of the user's data folder (empty: none)
  std::array<std::u16string, kTitleLines> labels;        // strings 12919-12924
  std::array<std::u16string, kTitleLines> defaultLines;  // strings 12981-12986
};

// The window the wizard runs in: its pages, a modal run and error messages.
class ShowWizardWindow : public ShowWizardPages {
 public:
  // The window the background video plays in (the preview area's static), or null.
  virtual HWND PreviewOwner() const { return nullptr; }
  // The window the preview player's graphs notify (messages 1043 audio, 1044 video), or null.
  virtual HWND NotifyWindow() const { return nullptr; }
  // What runs for the player's notifications (null: nothing).
  void SetMediaEvents(std::function<void()> audio, std::function<void()> video) {
    m_audioEvent = std::move(audio);
    m_videoEvent = std::move(video);
  }
  void OnMediaEvent(bool audio) {
    if (audio ? m_audioEvent : m_videoEvent) (audio ? m_audioEvent : m_videoEvent)();
  }

  // Draws the picture in the preview area and keeps it there (null: none);
  // the picture stays the caller's.
  virtual void SetPreviewImage(const Gdiplus::Bitmap* /*image*/) {}
  // Draws the item's description and preview pictures, as for a focused choice.
  virtual void ShowItemImages(const ShowWizardItem* /*item*/) {}

  // Runs modally from the wizard's first page; the end code.
  virtual int32_t Run() { return EndCode(); }
  virtual void ShowError(const std::u16string& /*text*/, const std::u16string& /*caption*/) {}

 private:
  std::function<void()> m_audioEvent, m_videoEvent;
};

class CShowWizardDlg {
 public:
  CShowWizardDlg(const ShowWizardSetup& setup, ShowWizardWindow* window);
  virtual ~CShowWizardDlg();
  CShowWizardDlg(const CShowWizardDlg&) = delete;
  CShowWizardDlg& operator=(const CShowWizardDlg&) = delete;

  virtual int32_t DoModal();
  virtual bool IsStyleOnly() const { return false; }
  // Shows the page of `key` (the quick-setup flag added when set), built on first visit.
  void GoToPage(uint32_t key);
  bool IsOk() const { return m_ok; }
  const ShowWizardChoices& Choices() const { return m_choices; }

 protected:
  // Runs the window from the page of `key`: 2 when the wizard cannot start.
  int32_t RunFrom(uint32_t key);
  void BuildShowKindPage();
  void BuildStylePage();
  void BuildSlatePage();
  void BuildScenePage();
  void BuildTopicPage();
  void BuildQuandrelPage();

 private:
  ShowWizardItem Template(int32_t kind, int32_t x, int32_t y, int32_t w, int32_t h, int32_t size, int32_t style,
                          uint32_t color) const;
  ShowWizardItem* AddNavigation(uint32_t value, const std::u16string& caption,
                                std::function<void(ShowWizardItem*)> handler);
  ShowWizardItem* AddChoice(const Element& element, const char* templateKey, int32_t x, int32_t y, uint32_t value);
  void NextOfKindsPage();
  void NextOfStylePage();
  // The labels of a media page from its prompts element; false when one is missing.
  bool AddPromptLabels(const Element* prompts, const char* const* names, const int32_t* ys, const int32_t* widths,
                       int count, bool previews, std::vector<ShowWizardItem*>* added);
  // One radio item per manifest entry of the style's content folder that
  // passes the TV filter, in a grid; the entry `stored` names is checked.
  void AddMediaGroup(const char* folder, const std::u16string& marker, bool mustExist, uint32_t group, int x, int y,
                     const std::u16string& stored, std::function<void(ShowWizardItem*)> chosen = nullptr);
  // A title list: its choices and their records, previewed by a helper of
  // their own over lines `firstLine` and `firstLine + 1`; the helper.
  CShowWizardZebHelper* AddTitleGroup(const char* folder, uint32_t group, int x, int y, const std::u16string& stored,
                                      int firstLine, const std::vector<ShowWizardItem*>& labels, int listLabel);
  struct MediaEntry {
    std::u16string path, caption;
  };
  // The entries as radio items of a grid from (x, y); the one `stored` names is checked.
  void AddChoiceGrid(uint32_t group, int x, int y, const std::vector<MediaEntry>& entries,
                     const std::u16string& stored, std::function<void(ShowWizardItem*)> chosen = nullptr);
  // Music: the shortcuts of the style's music folder, by their targets.
  void AddMusicGroup(uint32_t group, int x, int y);
  ShowWizardItem* AddLineEdit(uint32_t value, int line, int x, int y, int width, CShowWizardZebHelper* helper);
  void StoreLines(int first, int count);
  std::u16string SelectedData(uint32_t group) const;
  void FinishOfListPage(uint32_t group, uint32_t kind);
  void Finish(uint32_t kind);
  uint32_t Flag() const { return m_quickSetup ? kQuickSetupFlag : 0; }

  ShowWizardSetup m_setup;
  ShowWizardWindow* m_window;
  XmlDocument m_document;
  const Element* m_root = nullptr;
  const Element* m_styleShows = nullptr;
  bool m_ok = true;
  bool m_quickSetup = false;
  bool m_tv = false;
  std::u16string m_back = u"Back", m_next = u"Next", m_finish = u"Finish";
  ShowWizardChoices m_choices;
  uint32_t m_styleValue = 0;
  ShowWizardItem* m_kindsNext = nullptr;
  ShowWizardItem* m_stylesNext = nullptr;
  std::map<uint32_t, ShowWizardItem*> m_lineEdits;
  std::unique_ptr<ShowWizardPlayer> m_player;  // by line, of the current style's pages
  std::list<CShowWizardZebFile> m_titleRecords;
  std::list<std::unique_ptr<CShowWizardZebHelper>> m_titleHelpers;
};

class CStyleWizardDlg : public CShowWizardDlg {
 public:
  using CShowWizardDlg::CShowWizardDlg;
  int32_t DoModal() override;
  bool IsStyleOnly() const override { return true; }
};

}  // namespace wizard
