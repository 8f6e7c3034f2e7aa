/*
 * Stores the wizard's items in one list and indexes them by pointer under page keys and group
 * keys, so a checked flag set through one index shows through the other. A page is built with
 * BeginPage, then BeginGroup, AddItem and EndGroup as needed, then EndPage, which runs the page's
 * activation. Clicks enter through Click, which hands radio items to Choose; an item's callback
 * runs last, once its state has changed.
 */
#include "studio/authoring/wizards/ShowWizardPages.h"

namespace wizard {

ShowWizardItem* ShowWizardPages::AddItem(const ShowWizardItem& item) {
  // A list keeps its elements at fixed addresses as it grows, so the pointers held by pages,
  // groups and callers stay valid; a vector would move them.
  m_items.push_back(item);
  ShowWizardItem* added = &m_items.back();
  added->group = m_groupOpen ? m_openGroup : ShowWizardItem::kNoGroup;
  if (m_groupOpen) m_groups[m_openGroup].push_back(added);
  if (m_pageOpen) m_pages[m_openPage].items.push_back(added);
  ItemAdded(added);
  return added;
}

void ShowWizardPages::ShowPage(uint32_t key) {
  auto page = m_pages.find(key);
  if (page == m_pages.end()) return;
  m_current = key;
  PageChanged();
  if (page->second.activate) page->second.activate();
}

HRESULT ShowWizardPages::BeginPage(uint32_t key, std::function<void()> activate) {
  if (m_pageOpen) return E_FAIL;
  m_pageOpen = true;
  m_openPage = key;
  // Beginning an existing key again empties that page; its former items stay in m_items and in
  // their groups.
  m_pages[key] = Page{{}, std::move(activate)};
  m_current = key;
  PageChanged();
  return S_OK;
}

HRESULT ShowWizardPages::EndPage() {
  if (!m_pageOpen) return E_FAIL;
  m_pageOpen = false;
  PageChanged();
  // Calls a copy, so an activation that begins this same page again does not replace the function
  // while it runs.
  const std::function<void()> activate = m_pages[m_openPage].activate;
  if (activate) activate();
  return S_OK;
}

HRESULT ShowWizardPages::BeginGroup(uint32_t key) {
  if (m_groupOpen) return E_FAIL;
  m_groupOpen = true;
  m_openGroup = key;
  m_groups[key].clear();
  return S_OK;
}

HRESULT ShowWizardPages::EndGroup() {
  if (!m_groupOpen) return E_FAIL;
  m_groupOpen = false;
  return S_OK;
}

ShowWizardItem* ShowWizardPages::GetSelected(uint32_t group) const {
  for (ShowWizardItem* item : Group(group)) {
    if (item->checked) return item;
  }
  return nullptr;
}

std::vector<ShowWizardItem*> ShowWizardPages::Group(uint32_t group) const {
  auto found = m_groups.find(group);
  return found == m_groups.end() ? std::vector<ShowWizardItem*>() : found->second;
}

std::vector<ShowWizardItem*> ShowWizardPages::PageItems(uint32_t key) const {
  auto found = m_pages.find(key);
  return found == m_pages.end() ? std::vector<ShowWizardItem*>() : found->second.items;
}

std::vector<ShowWizardItem*> ShowWizardPages::AllItems() {
  std::vector<ShowWizardItem*> all;
  for (ShowWizardItem& item : m_items) all.push_back(&item);
  return all;
}

ShowWizardItem* ShowWizardPages::GetItemById(uint32_t page, uint32_t value) const {
  for (ShowWizardItem* item : PageItems(page)) {
    // Texts have value 0 unless given one, so without this test a search for value 0 could return
    // a caption.
    if (item->value == value && item->kind != ShowWizardItem::kStatic) return item;
  }
  return nullptr;
}

void ShowWizardPages::Choose(ShowWizardItem* item) {
  if (!item || item->kind != ShowWizardItem::kRadio) return;
  for (ShowWizardItem* other : Group(item->group)) other->checked = other == item;
  ItemChosen(item);
  if (item->callback) item->callback(item);
}

void ShowWizardPages::Click(ShowWizardItem* item) {
  if (!item) return;
  if (item->kind == ShowWizardItem::kRadio) return Choose(item);
  if (item->kind == ShowWizardItem::kCheckBox) item->checked = !item->checked;
  if (item->callback) item->callback(item);
}

}  // namespace wizard
