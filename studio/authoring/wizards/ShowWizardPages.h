// The pages of the show wizard's window as the wizard fills them: items
// (buttons, choices, texts) kept per page key and per group key, the current
// page, and the selected choice of a group. The window draws what this holds;
// a page, once built, keeps its items until the window goes.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "platform/win32/ResultCodes.h"

namespace wizard {

struct ShowWizardItem {
  enum Kind : int32_t { kPushButton = 0, kCheckBox = 1, kRadio = 2, kImageButton = 3, kEdit = 4, kStatic = 5 };
  int32_t kind = kStatic;
  bool checked = false;
  bool enabled = true;  // a choice that can be taken
  std::u16string text;
  uint32_t value = 0;
  int32_t x = 0, y = 0, width = -1, height = -1;
  int32_t fontSize = 12, fontStyle = 0;
  uint32_t textColor = 0xFF000000, highlightColor = 0xFF000080;
  // Run when the item is clicked or a radio item receives the focus.
  std::function<void(ShowWizardItem*)> callback;
  // An edit gained (true) or lost the focus.
  std::function<void(ShowWizardItem*, bool)> focusChanged;
  std::u16string description;
  std::string previewPath;
  std::u16string data, data2;  // what the wizard keeps with a choice (a template path, a style name)
  static constexpr uint32_t kNoGroup = UINT32_MAX;
  uint32_t group = kNoGroup;
};

constexpr uint32_t kDisabledTextColor = 0xFF888888;

class ShowWizardPages {
 public:
  virtual ~ShowWizardPages() = default;

  // A copy of the template added to the open page (and the open group).
  ShowWizardItem* AddItem(const ShowWizardItem& item);
  bool ContainsPage(uint32_t key) const { return m_pages.count(key) != 0; }
  // Makes the page current and runs its activation.
  void ShowPage(uint32_t key);
  // Out of order: E_FAIL and nothing changes.
  HRESULT BeginPage(uint32_t key, std::function<void()> activate);
  HRESULT EndPage();
  HRESULT BeginGroup(uint32_t key);
  HRESULT EndGroup();
  // The checked item of a group, or null.
  ShowWizardItem* GetSelected(uint32_t group) const;
  // The items of a group in order (empty for none).
  std::vector<ShowWizardItem*> Group(uint32_t group) const;
  ShowWizardItem* GetItemById(uint32_t page, uint32_t value) const;
  // A radio item becomes its group's checked one; its callback runs.
  void Choose(ShowWizardItem* item);
  // A push button or check box is clicked (a check box toggles first).
  void Click(ShowWizardItem* item);
  uint32_t CurrentPage() const { return m_current; }
  std::vector<ShowWizardItem*> PageItems(uint32_t key) const;
  // Every item in the order added.
  std::vector<ShowWizardItem*> AllItems();

  virtual void EndDialog(int32_t code) { m_endCode = code; }
  // An edit's text as the wizard puts it there (the window shows it too).
  virtual void SetItemText(ShowWizardItem* item, const std::u16string& text) { item->text = text; }
  int32_t EndCode() const { return m_endCode; }

 protected:
  // The window redraws after the current page changed.
  virtual void PageChanged() {}
  // The window makes the item's control and pictures.
  virtual void ItemAdded(ShowWizardItem* /*item*/) {}
  // A radio item became its group's checked one: the window shows its pictures.
  virtual void ItemChosen(ShowWizardItem* /*item*/) {}

 private:
  struct Page {
    std::vector<ShowWizardItem*> items;
    std::function<void()> activate;
  };
  std::list<ShowWizardItem> m_items;
  std::map<uint32_t, Page> m_pages;
  std::map<uint32_t, std::vector<ShowWizardItem*>> m_groups;
  uint32_t m_current = UINT32_MAX;
  bool m_pageOpen = false, m_groupOpen = false;
  uint32_t m_openPage = 0, m_openGroup = 0;
  int32_t m_endCode = 0;
};

}  // namespace wizard
