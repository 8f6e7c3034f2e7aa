/*
 * Runs a modal wizard whose pages are built from the definition document when they are first
 * visited and kept by the window under a key. GoToPage picks the builder for a key; a builder
 * opens the page, adds its items and closes it, and the items' handlers carry control to the next
 * page. Answers gather in m_choices until Finish writes them to the settings and ends the dialog.
 * The style page has to come before the slate and scene pages, because it sets the style value in
 * their keys and the style name in their folder paths. Both of those pages share one set of title
 * helpers, records and line edits.
 */
#include "studio/authoring/wizards/ShowWizardDlg.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>

#include "platform/win32/WideChar.h"
#include "studio/app/ContentFolderMap.h"
#include "studio/authoring/wizards/ShowWizardKeys.h"
#include "studio/authoring/wizards/ShowWizardTemp.h"
#include "studio/properties/FormattedAccess.h"

namespace wizard {

namespace {

constexpr uint32_t kBackValue = 1000, kNextValue = 1001, kStartUpBoxValue = 1002;
// The index here is added to kStyleKind to give the radio item's value, which NextOfKindsPage
// switches on, so the order must follow the kind constants.
constexpr const char* kKindElements[] = {"Style_Show", "Topic_Show", "Quandrel_Show", "Blank_Show", "BRZ_Show"};
constexpr const char* kTopicCategories[] = {"Business", "Personal", "School", "Miscellaneous"};
// Indexed together with kTopicCategories, giving two columns of two blocks: Business at (45, 100),
// Personal at (284, 100), School at (45, 375) and Miscellaneous at (284, 375).
constexpr int32_t kCategoryX[] = {45, 284, 45, 284};
constexpr int32_t kCategoryY[] = {100, 100, 375, 375};
constexpr uint32_t kPlayValue = 2003, kStopValue = 2004;
constexpr uint32_t kFirstLineEdit = 7770;

// The three slate arrays are read with one index and must stay the same length. The order matters
// beyond layout: BuildSlatePage hands labels to the title helpers by their position in this list.
constexpr const char* kSlatePrompts[] = {"Background", "Video_Name", "Line_1",   "Line_2",
                                         "Lower_Third", "Your_Name", "Your_Title"};
constexpr int32_t kSlatePromptY[] = {55, 205, 230, 275, 365, 490, 550};
constexpr int32_t kSlatePromptWidth[] = {415, 415, 55, 55, 415, 415, 415};
// Same arrangement as the slate arrays; BuildScenePage relies on positions 2, 4 and 5 for the
// closing slate's labels.
constexpr const char* kScenePrompts[] = {"VScreen", "Music", "Closing_Slate_Background", "Closing_Slate_Text",
                                         "Line_1", "Line_2"};
constexpr int32_t kScenePromptY[] = {55, 190, 360, 515, 540, 590};
constexpr int32_t kScenePromptWidth[] = {415, 415, 415, 415, 55, 55};

// The name without its extension (the last dot after the last separator).
std::u16string WithoutExtension(const std::u16string& name) {
  const size_t dot = name.rfind(u'.');
  // A name whose last dot is its first character is kept whole, so ".tsh" stays ".tsh" instead of
  // becoming empty. Only one extension goes: "Theme.mp3.lnk" gives "Theme.mp3".
  return dot == std::u16string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The caption without the TV marker ("_TV", "_NTSC"; case-sensitive, first occurrence).
std::u16string WithoutMarker(std::u16string caption, const std::u16string& marker) {
  const size_t at = caption.find(marker);
  // The check is needed because erasing at npos would throw.
  if (at != std::u16string::npos) caption.erase(at, marker.size());
  return caption;
}

// The error_code overload turns an unreadable or missing path into false instead of an exception.
// An empty path is false too, which is how a value rejected by ResolveBinPath ends up as a missing
// file.
bool FileExists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

std::u16string Text(const Element* start, const char* path) {
  std::u16string text;
  GetChildText(start, path, &text);
  return text;
}

// Null when even the first component is missing. A longer path can stop part way: "Page_2\Prompts"
// yields Page_2 itself when it has no Prompts child, so callers compare the name of the result
// before using it.
const Element* Find(const Element* start, const char* path) {
  const Element* found = nullptr;
  return FindChildByPath(start, path, &found) ? found : nullptr;
}

}  // namespace

CShowWizardDlg::CShowWizardDlg(const ShowWizardSetup& setup, ShowWizardWindow* window)
    : m_setup(setup), m_window(window) {
  // Both references are taken before the document is loaded, so the early return below still
  // leaves them balanced with the Release calls in the destructor.
  if (m_setup.wizardSet) m_setup.wizardSet->AddRef();
  if (m_setup.applicationSet) m_setup.applicationSet->AddRef();
  if (FAILED(m_document.LoadFile(m_setup.definitionPath)) || !m_document.Root()) {
    // With m_ok false, RunFrom returns 2 and GoToPage does nothing, so the page builders can count
    // on a root element.
    m_ok = false;
    if (m_window) {
      m_window->ShowError(u"Error opening file:\n" + Utf8ToUtf16(m_setup.definitionPath) +
                              u"\n\nWizard cannot continue.",
                          u"Tamrin Plovora 3 Wizard");
    }
    return;
  }
  m_root = m_document.Root();
  // Has to happen before any page is built, since AddTitleGroup later puts title templates into
  // this folder.
  if (!m_setup.workingFolder.empty()) ResetTempFolder(m_setup.workingFolder);
  m_styleShows = Find(m_root, "Style_Shows");
  // Without the Style_Shows element the stored settings are not read, TV mode stays off and the
  // buttons keep the default captions set in the class.
  if (m_styleShows) {
    if (m_setup.wizardSet) ReadShowWizardSettings(m_setup.wizardSet, m_setup.defaultLines, &m_choices);
    m_tv = IsTvMode(m_setup.applicationSet);
    if (const Element* nav = Find(m_root, "Navigation_Buttons")) {
      m_back = Text(nav, "Back");
      m_next = Text(nav, "Next");
      m_finish = Text(nav, "Finish");
    }
  }
}

CShowWizardDlg::~CShowWizardDlg() {
  if (m_player) m_player->StopVideo();
  // The handlers capture this wizard and use m_player without a check, so they are detached from
  // the window before the player is destroyed. The window itself is not owned and may live on.
  if (m_window) m_window->SetMediaEvents(nullptr, nullptr);
  m_player.reset();
  if (m_setup.wizardSet) m_setup.wizardSet->Release();
  if (m_setup.applicationSet) m_setup.applicationSet->Release();
}

int32_t CShowWizardDlg::DoModal() { return RunFrom(MakeKey(0, false, kKindsPage)); }

// Starts straight at the style page. IsStyleOnly then drops that page's Back button and makes its
// other button finish the wizard.
int32_t CStyleWizardDlg::DoModal() { return RunFrom(MakeKey(0, false, kStylesPage)); }

int32_t CShowWizardDlg::RunFrom(uint32_t key) {
  if (!m_ok || !m_window) return 2;
  // The first page is put up before the modal loop starts. Run then returns the window's end code,
  // which Finish sets to 1.
  GoToPage(key);
  return m_window->Run();
}

void CShowWizardDlg::GoToPage(uint32_t key) {
  if (!m_ok || !m_window) return;
  // The quick-setup flag is added here, so callers pass keys without it. Quick-setup pages
  // therefore get keys of their own and are built separately from the normal ones.
  key |= Flag();
  // A page visited before is shown again as it stands, with its items and their selection. What
  // may have changed meanwhile has to be brought up to date by the handler given to BeginPage.
  if (m_window->ContainsPage(key)) return m_window->ShowPage(key);
  switch (KeyNumber(key)) {
    case kKindsPage: return BuildShowKindPage();
    case kTopicsPage: return BuildTopicPage();
    case kQuandrelPage: return BuildQuandrelPage();
    case kSlatesPage: return BuildSlatePage();
    case kScenePage: return BuildScenePage();
    default: return BuildStylePage();
  }
}

ShowWizardItem CShowWizardDlg::Template(int32_t kind, int32_t x, int32_t y, int32_t w, int32_t h, int32_t size,
                                        int32_t style, uint32_t color) const {
  ShowWizardItem item;
  item.kind = kind;
  item.x = x;
  item.y = y;
  item.width = w;
  item.height = h;
  item.fontSize = size;
  item.fontStyle = style;
  item.textColor = color;
  return item;
}

ShowWizardItem* CShowWizardDlg::AddNavigation(uint32_t value, const std::u16string& caption,
                                              std::function<void(ShowWizardItem*)> handler) {
  // Back goes to x 528 and any other button to x 733, on one row at the foot of the page.
  ShowWizardItem item = Template(ShowWizardItem::kPushButton, value == kBackValue ? 528 : 733, 596, 120, 30, 12, 0,
                                 0xFF000000);
  item.value = value;
  item.text = caption;
  item.callback = std::move(handler);
  return m_window->AddItem(item);
}

// Adds a radio item for a show or style of the document. templateKey names the child holding the
// template's path: "ShowName" for styles, "FileName" for topic and quandrel shows.
ShowWizardItem* CShowWizardDlg::AddChoice(const Element& element, const char* templateKey, int32_t x, int32_t y,
                                          uint32_t value) {
  ShowWizardItem item = Template(ShowWizardItem::kRadio, x, y, -1, -1, 12, 0, 0xFF000000);
  item.value = value;
  item.text = Text(&element, "ButtonText");
  item.description = Text(&element, "Description");
  item.previewPath = ResolveBinPath(m_setup.binFolder, Text(&element, "PreviewPath"));
  // The path is kept as the document spells it and later becomes m_choices.showTemplate; only the
  // existence test uses the path resolved below the Bin folder.
  item.data = Text(&element, templateKey);
  // An entry without a template file stays listed but disabled and in the disabled color. An empty
  // path, or one that leaves the Bin folder, has the same effect.
  item.enabled = FileExists(ResolveBinPath(m_setup.binFolder, item.data));
  if (!item.enabled) item.textColor = kDisabledTextColor;
  return m_window->AddItem(item);
}

void CShowWizardDlg::BuildShowKindPage() {
  const Element* page = Find(m_root, "Show_Page");
  // Returning before BeginPage adds no page, so the window stays on the one it shows.
  if (!page) return;
  const uint32_t key = MakeKey(0, false, kKindsPage) | Flag();
  // The handler queries the group when it runs, so it sees the items added further down. It looks
  // for the kind whose caption equals the stored answer and falls back to the first one.
  m_window->BeginPage(key, [this] {
    const std::vector<ShowWizardItem*> kinds = m_window->Group(kKindsGroup);
    ShowWizardItem* pick = kinds.empty() ? nullptr : kinds.front();
    for (ShowWizardItem* item : kinds) {
      if (item->text == m_choices.show) {
        pick = item;
        break;
      }
    }
    m_window->Choose(pick);
  });
  ShowWizardItem heading = Template(ShowWizardItem::kStatic, 50, 15, 722, 92, 35, 1, 0xFFFFFFFF);
  heading.text = Text(page, "Title");
  m_window->AddItem(heading);
  ShowWizardItem prompt = Template(ShowWizardItem::kStatic, 134, 77, 300, 60, 14, 1, 0xFF000000);
  prompt.text = Text(page, "Prompt");
  m_window->AddItem(prompt);
  m_window->BeginGroup(kKindsGroup);
  bool complete = true;
  for (int i = 0; i < 5; ++i) {
    const Element* kind = Find(page, kKindElements[i]);
    // The first missing kind ends the list. The page is still closed properly, but it gets neither
    // the start-up box nor a Next button.
    if (!kind || kind->name != kKindElements[i]) {
      complete = false;
      break;
    }
    ShowWizardItem item = Template(ShowWizardItem::kRadio, 165, 141 + 35 * i, -1, -1, 12, 0, 0xFF000000);
    item.value = kStyleKind + i;
    item.text = Text(kind, "ButtonText");
    item.description = Text(kind, "Description");
    item.previewPath = ResolveBinPath(m_setup.binFolder, Text(kind, "PreviewPath"));
    item.callback = [this](ShowWizardItem* chosen) {
      // The blank kind has no further page, so the button reads as the finish caption while that
      // kind is chosen. The pointer is null until the button is added after the group.
      if (m_kindsNext) m_kindsNext->text = chosen->value == kBlankKind ? m_finish : m_next;
    };
    m_window->AddItem(item);
  }
  m_window->EndGroup();
  if (complete) {
    ShowWizardItem box = Template(ShowWizardItem::kCheckBox, 165, 597, -1, -1, 13, 0, 0xFF000000);
    box.value = kStartUpBoxValue;
    box.text = Text(page, "Show_Wizard_Button");
    // With no application set this stays 100, and the box starts out checked because any nonzero
    // value counts as on.
    int32_t initial = 100;
    if (m_setup.applicationSet) pgetf(m_setup.applicationSet, "InitialWizard%i", &initial);
    box.checked = initial != 0;
    box.callback = [this](ShowWizardItem* item) {
      // Stored at once when the box is clicked, so the setting holds even if the wizard is then
      // cancelled.
      if (m_setup.applicationSet) psetf(m_setup.applicationSet, "InitialWizard%i", item->checked ? 1 : 0);
    };
    m_window->AddItem(box);
    m_kindsNext = AddNavigation(kNextValue, m_next, [this](ShowWizardItem*) { NextOfKindsPage(); });
  }
  m_window->EndPage();
}

void CShowWizardDlg::NextOfKindsPage() {
  ShowWizardItem* kind = m_window->GetSelected(kKindsGroup);
  // With nothing selected the wizard goes on as for the style kind, and the stored kind caption is
  // left alone.
  const uint32_t value = kind ? kind->value : kStyleKind;
  if (kind) m_choices.show = kind->text;
  switch (value) {
    case kStyleKind: return GoToPage(MakeKey(0, false, kStylesPage));
    case kTopicKind: return GoToPage(MakeKey(0, false, kTopicsPage));
    case kQuandrelKind: return GoToPage(MakeKey(0, false, kQuandrelPage));
    case kQuickSetupKind:
      // Must be set before GoToPage, which reads it through Flag() to form the key of the
      // quick-setup style page.
      m_quickSetup = true;
      return GoToPage(MakeKey(0, false, kStylesPage));
    default:
      // A blank show is built from no template, so one left by an earlier choice is removed before
      // finishing.
      m_choices.showTemplate.clear();
      return Finish(kBlankKind);
  }
}

void CShowWizardDlg::BuildStylePage() {
  const Element* page = Find(m_styleShows, "Page_1");
  if (!page || page->name != "Page_1") return;
  // The group's key carries the flag too, which keeps the choices of the normal and quick-setup
  // style pages apart. The handlers capture it by value and so stay with the group of their own
  // page.
  const uint32_t group = kStylesGroup | Flag();
  m_window->BeginPage(MakeKey(0, false, kStylesPage) | Flag(), [this, group] {
    if (ShowWizardItem* selected = m_window->GetSelected(group)) m_window->Choose(selected);
  });
  ShowWizardItem prompt = Template(ShowWizardItem::kStatic, 58, 30, 300, 60, 14, 1, 0xFF000000);
  prompt.text = Text(page, "Prompt");
  m_window->AddItem(prompt);
  const Element* styles = Find(page, "Styles");
  if (!styles || styles->name != "Styles") {
    m_window->EndPage();
    return;
  }
  m_window->BeginGroup(group);
  const int count = static_cast<int>(styles->children.size());
  // listed counts the styles shown, while first and second count the rows used in each column.
  int listed = 0, first = 0, second = 0;
  for (int i = 0; i < count; ++i) {
    const Element& style = styles->children[static_cast<size_t>(i)];
    const std::string preview = ResolveBinPath(m_setup.binFolder, Text(&style, "PreviewPath"));
    // A package style without its preview file is left out altogether. Other styles are always
    // listed, and are merely disabled when their template is missing.
    if (IsPackageElement(style) && !FileExists(preview)) continue;
    const bool right = StyleInSecondColumn(listed, count);
    int& row = right ? second : first;
    // The value comes from the position among all children, not among those shown, so hiding a
    // package does not renumber the others. If the second of three styles is hidden, the third
    // still gets kFirstStyleValue + 2 but takes the second place in the list.
    ShowWizardItem* item = AddChoice(style, "ShowName", right ? 330 : 58, 90 + 25 * row, kFirstStyleValue + i);
    item->data2 = Text(&style, "StyleName");
    item->callback = [this](ShowWizardItem* chosen) {
      if (m_stylesNext) m_stylesNext->enabled = chosen->enabled;
    };
    ++row;
    ++listed;
  }
  m_window->EndGroup();
  // Preselection: from the stored style (else the first), the first enabled one.
  const std::vector<ShowWizardItem*> items = m_window->Group(group);
  size_t from = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i]->text == m_choices.customStyle) {
      from = i;
      break;
    }
  }
  // The search only goes forward from the stored style. If that is item 2 and disabled, item 3 is
  // tried next; items 0 and 1 are not, and when no later one is enabled nothing is checked here.
  for (size_t i = from; i < items.size(); ++i) {
    if (items[i]->enabled) {
      items[i]->checked = true;
      break;
    }
  }
  if (!IsStyleOnly()) {
    AddNavigation(kBackValue, m_back, [this](ShowWizardItem*) {
      // Cleared before GoToPage; otherwise the kinds page would be asked for under a flagged key
      // and built a second time.
      m_quickSetup = false;
      GoToPage(MakeKey(0, false, kKindsPage));
    });
  }
  m_stylesNext = AddNavigation(kNextValue, IsStyleOnly() ? m_finish : m_next,
                               [this](ShowWizardItem*) { NextOfStylePage(); });
  m_window->EndPage();
}

void CShowWizardDlg::NextOfStylePage() {
  // Cleared first, so that a refused choice leaves no template behind. With no style selected, or
  // a disabled one, the method returns and the page stays.
  m_choices.showTemplate.clear();
  ShowWizardItem* style = m_window->GetSelected(kStylesGroup | Flag());
  if (!style || !style->enabled) return;
  m_choices.customStyle = style->text;
  m_choices.styleName = style->data2;
  m_choices.showTemplate = style->data;
  // From here on this value is part of the keys of the slate and scene pages, their groups and
  // their line edits, so each style gets its own set. It and styleName must be set before GoToPage
  // builds the slate page.
  m_styleValue = style->value;
  if (IsStyleOnly()) return Finish(kStyleKind);
  GoToPage(MakeKey(m_styleValue, false, kSlatesPage));
}

// Labels are appended to *added in the order of names. On a missing prompt the earlier ones remain
// on the page and in the list, so callers may index the list only after a true result.
bool CShowWizardDlg::AddPromptLabels(const Element* prompts, const char* const* names, const int32_t* ys,
                                     const int32_t* widths, int count, bool previews,
                                     std::vector<ShowWizardItem*>* added) {
  for (int i = 0; i < count; ++i) {
    const Element* prompt = Find(prompts, names[i]);
    if (!prompt || prompt->name != names[i]) return false;
    // The names are plain character pointers, so they are wrapped in string_view to compare their
    // text and not their addresses.
    const bool line = std::string_view(names[i]) == "Line_1" || std::string_view(names[i]) == "Line_2";
    ShowWizardItem label = Template(ShowWizardItem::kStatic, 58, ys[i], widths[i], 30, 14, line ? 0 : 1, 0xFF000000);
    label.text = Text(prompt, "ButtonText");
    label.description = Text(prompt, "Description");
    if (previews) label.previewPath = ResolveBinPath(m_setup.binFolder, Text(prompt, "PreviewPath"));
    added->push_back(m_window->AddItem(label));
  }
  return true;
}

std::u16string CShowWizardDlg::SelectedData(uint32_t group) const {
  ShowWizardItem* item = m_window->GetSelected(group);
  // Empty when nothing is selected, which then replaces the answer stored for that group.
  return item ? item->data : std::u16string();
}

void CShowWizardDlg::AddChoiceGrid(uint32_t group, int x, int y, const std::vector<MediaEntry>& entries,
                                   const std::u16string& stored, std::function<void(ShowWizardItem*)> chosen) {
  std::vector<std::u16string> names;
  for (const MediaEntry& e : entries) names.push_back(e.path);
  // The stored path is matched against the full paths of all entries at once, giving an index, so
  // at most one item is checked.
  const size_t pick = SelectByStoredPath(names, stored);
  // The cursor needs the total up front to lay out the grid. An item's value is its index in the
  // entries.
  const GridCursor grid(x, y, static_cast<int>(entries.size()));
  m_window->BeginGroup(group);
  for (size_t i = 0; i < entries.size(); ++i) {
    ShowWizardItem item = Template(ShowWizardItem::kRadio, grid.X(static_cast<int>(i)), grid.Y(static_cast<int>(i)),
                                   -1, -1, 12, 0, 0xFF000000);
    item.value = static_cast<uint32_t>(i);
    item.text = entries[i].caption;
    item.data = entries[i].path;
    item.checked = i == pick;
    item.callback = chosen;
    m_window->AddItem(item);
  }
  m_window->EndGroup();
}

void CShowWizardDlg::AddMediaGroup(const char* folder, const std::u16string& marker, bool mustExist, uint32_t group,
                                   int x, int y, const std::u16string& stored,
                                   std::function<void(ShowWizardItem*)> chosen) {
  // Trailing separators of either kind are removed before the rest is appended, so "C:/Content/"
  // with folder "Backgrounds" and style "Blue" gives "C:/Content/Graphics/Backgrounds/Blue/" with
  // no doubled slash.
  std::u16string path = m_setup.contentFolder;
  while (!path.empty() && (path.back() == u'/' || path.back() == u'\\')) path.pop_back();
  path += u"/Graphics/" + Utf8ToUtf16(folder) + u"/" + m_choices.styleName + u"/";
  std::vector<MediaEntry> entries;
  // The node found heads a chain linked through file. An unknown folder gives null, and the group
  // is then created with no items.
  for (const ContentFolderMap::Node* node = ContentFolderMap::FindNode(path.c_str(), false); node; node = node->file) {
    const std::u16string file = path + node->diskName;
    if (!PassesTvFilter(file, m_tv, marker)) continue;
    // Entries come from the content map and not from the disk, so a listed file may be absent.
    // Backgrounds ask for this check; title lists do not.
    if (mustExist && !FileExists(Utf16ToUtf8(file))) continue;
    std::u16string caption = WithoutExtension(node->localeName.empty() ? node->diskName : node->localeName);
    if (m_tv) {
      // The filter takes the marker in lower case, but captions carry it in capitals: "_tv"
      // becomes "_TV", and the caption "Blue_TV" is shown as "Blue". Only the letters a to z are
      // changed.
      std::u16string upper = marker;
      for (char16_t& c : upper) c = static_cast<char16_t>(c >= u'a' && c <= u'z' ? c - 32 : c);
      caption = WithoutMarker(caption, upper);
    }
    entries.push_back({file, caption});
  }
  AddChoiceGrid(group, x, y, entries, stored, std::move(chosen));
}

CShowWizardZebHelper* CShowWizardDlg::AddTitleGroup(const char* folder, uint32_t group, int x, int y,
                                                    const std::u16string& stored, int firstLine,
                                                    const std::vector<ShowWizardItem*>& labels, int listLabel) {
  // The helper works directly on two neighboring strings of m_choices.lines through pointers, so
  // edits and previews share the same text. It must not outlive the wizard.
  auto helper = std::make_unique<CShowWizardZebHelper>(
      m_window,
      std::array<std::u16string*, 2>{&m_choices.lines[static_cast<size_t>(firstLine)],
                                     &m_choices.lines[static_cast<size_t>(firstLine + 1)]},
      [this] {
        // The player is first created by the scene page, so it can still be null while titles are
        // previewed on the slate page.
        if (m_player) m_player->StopVideo();
      });
  CShowWizardZebHelper* titles = helper.get();
  // The list owns the helper on the heap, so the raw pointer held by the item and edit handlers
  // stays valid as more helpers are added.
  m_titleHelpers.push_back(std::move(helper));
  auto at = [&labels](int i) { return i >= 0 && i < static_cast<int>(labels.size()) ? labels[static_cast<size_t>(i)] : nullptr; };
  // By default the list's own label is followed directly by those of its two lines, as with 4, 5
  // and 6 for the lower thirds. The slate lists have another label in between, and their callers
  // set the labels again. An index out of range gives null.
  titles->SetLabels(at(listLabel), at(listLabel + 1), at(listLabel + 2));
  AddMediaGroup(folder, u"_tv", false, group, x, y, stored,
                [titles](ShowWizardItem* item) { titles->OnSelectTitle(item); });
  // The templates go into the working folder, where the lines are written into them.
  std::vector<std::u16string> sources;
  for (ShowWizardItem* item : m_window->Group(group)) {
    sources.push_back(item->data);
    m_titleRecords.push_back(MakeTitleRecord(item->data, m_setup.workingFolder, m_setup.contentFolder));
    // The helper keeps the address of the record. m_titleRecords is a std::list, whose elements do
    // not move when more are appended; a vector would leave these pointers dangling.
    titles->AddRecord(&m_titleRecords.back());
  }
  CopyTemplatesToTemp(m_setup.workingFolder, sources, m_setup.contentFolder);
  return titles;
}

void CShowWizardDlg::AddMusicGroup(uint32_t group, int x, int y) {
  namespace fs = std::filesystem;
  // Music lies below the program's Bin folder, one folder per style, unlike the backgrounds and
  // titles, which come from the content folder.
  const fs::path folder = fs::path(m_setup.binFolder) / "Wizard" / "Custom Video" /
                          ("Custom_" + Utf16ToUtf8(m_choices.styleName)) / "Music";
  std::vector<MediaEntry> entries;
  std::error_code ec;
  // A missing folder sets ec at once, so the loop does not run and the group is left empty. The
  // error_code forms keep file system failures from throwing out of the page builder.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Shortcuts are symbolic links: one that dangles or loops is skipped.
    // The target keeps the folders' own spelling (a relative link is taken
    // from the link's folder), so a Content folder reached through a link
    // still comes off the stored path.
    if (!it->is_symlink(ec)) continue;
    fs::path target = fs::read_symlink(it->path(), ec);
    // A link in "/Bin/Music" that points to "../Tracks/a.mp3" becomes "/Bin/Tracks/a.mp3". The
    // result is worked out from the text alone, without following further links.
    if (!ec && target.is_relative()) target = (it->path().parent_path() / target).lexically_normal();
    // A link to a folder is passed over as well, and the listing goes on with the next entry.
    if (ec || !fs::is_regular_file(target, ec)) {
      ec.clear();
      continue;
    }
    std::u16string name;
    const std::u16string targetText = Utf8ToUtf16(target.string());
    // The localized name is used when there is one, otherwise the target's own file name.
    if (FAILED(ContentFolderMap::Localize(targetText.c_str(), &name, nullptr, false)) || name.empty())
      name = Utf8ToUtf16(target.filename().string());
    // Up to two extensions come off, so both "Theme.mp3.lnk" and "Theme.mp3" are shown as "Theme".
    name = WithoutExtension(WithoutExtension(name));
    entries.push_back({targetText, name});
  }
  AddChoiceGrid(group, x, y, entries, m_choices.introAudio, [this](ShowWizardItem* item) {
    if (!m_player) return;
    m_player->StopVideo();
    m_player->SelectAudio(item->data);
  });
}

ShowWizardItem* CShowWizardDlg::AddLineEdit(uint32_t value, int line, int x, int y, int width,
                                            CShowWizardZebHelper* helper) {
  ShowWizardItem edit = Template(ShowWizardItem::kEdit, x, y, width, 25, 12, 0, 0xFF000000);
  edit.value = value;
  edit.text = m_choices.lines[static_cast<size_t>(line)];
  edit.callback = [this, line, helper](ShowWizardItem* item) {
    std::u16string text = item->text;
    // The stored line is capped at kLineChars characters. It is updated on each change, so typed
    // text is kept even if the user leaves the page with Back.
    if (text.size() > kLineChars) text.resize(kLineChars);
    m_choices.lines[static_cast<size_t>(line)] = text;
    if (helper) helper->OnEditChange(line % 2, item->text);
  };
  edit.focusChanged = [helper, line](ShowWizardItem*, bool gained) {
    if (!helper) return;
    if (gained) helper->OnEditFocus(line % 2);
    else helper->OnEditLeave();
  };
  ShowWizardItem* added = m_window->AddItem(edit);
  // The line index takes the place of the page number in this key, together with the style and the
  // quick-setup state, so StoreLines can find the edits of the current style's page.
  m_lineEdits[MakeKey(m_styleValue, m_quickSetup, static_cast<uint32_t>(line))] = added;
  return added;
}

// Each style has its own edits, but they all stand for the same lines. Text typed under one style
// is therefore copied into the edits of the page being shown. Lines without an edit, as on an
// incomplete page, are skipped.
void CShowWizardDlg::StoreLines(int first, int count) {
  for (int i = first; i < first + count; ++i) {
    auto found = m_lineEdits.find(MakeKey(m_styleValue, m_quickSetup, static_cast<uint32_t>(i)));
    if (found != m_lineEdits.end()) m_window->SetItemText(found->second, m_choices.lines[static_cast<size_t>(i)]);
  }
}

void CShowWizardDlg::BuildSlatePage() {
  const uint32_t key = MakeKey(m_styleValue, false, kSlatesPage) | Flag();
  const uint32_t slates = MakeKey(m_styleValue, false, kOpeningSlatesGroup) | Flag();
  const uint32_t thirds = MakeKey(m_styleValue, false, kLowerThirdsGroup) | Flag();
  m_window->BeginPage(key, [this, slates] {
    StoreLines(0, 4);
    // The lines are refreshed before this, so the edits already hold the current text when the
    // selected slate is chosen again.
    if (ShowWizardItem* selected = m_window->GetSelected(slates)) m_window->Choose(selected);
  });
  const Element* prompts = Find(m_styleShows, "Page_2\\Prompts");
  std::vector<ShowWizardItem*> labels;
  bool complete = prompts && prompts->name == "Prompts" &&
                  AddPromptLabels(prompts, kSlatePrompts, kSlatePromptY, kSlatePromptWidth, 7, false, &labels);
  if (complete) {
    // Labels: 0 the slates' (1 the show name), 2 and 3 their lines; 4 the lower thirds', 5 and 6 their lines.
    CShowWizardZebHelper* open = AddTitleGroup("Opening Slates", slates, 100, 80, m_choices.openSlate, 0, labels, 0);
    open->SetLabels(labels[0], labels[2], labels[3]);
    // Edits are added after their title group because their handlers need the helper it returns.
    AddLineEdit(kFirstLineEdit, 0, 137, 235, 300, open);
    AddLineEdit(kFirstLineEdit + 1, 1, 137, 289, 300, open);
    CShowWizardZebHelper* third = AddTitleGroup("Lower Thirds", thirds, 100, 390, m_choices.lowerThird, 2, labels, 4);
    AddLineEdit(kFirstLineEdit + 2, 2, 58, 515, 375, third);
    AddLineEdit(kFirstLineEdit + 3, 3, 58, 575, 375, third);
    AddNavigation(kBackValue, m_back,
                  [this](ShowWizardItem*) { GoToPage(MakeKey(m_styleValue, false, kStylesPage)); });
    AddNavigation(kNextValue, m_next, [this, slates, thirds](ShowWizardItem*) {
      // The selected files are taken over only on Next; going back leaves the earlier answers for
      // the two lists as they were.
      m_choices.openSlate = SelectedData(slates);
      m_choices.lowerThird = SelectedData(thirds);
      GoToPage(MakeKey(m_styleValue, false, kScenePage));
    });
  }
  m_window->EndPage();
}

void CShowWizardDlg::BuildScenePage() {
  const uint32_t key = MakeKey(m_styleValue, false, kScenePage) | Flag();
  const uint32_t backgrounds = MakeKey(m_styleValue, false, kBackgroundsGroup) | Flag();
  const uint32_t music = MakeKey(m_styleValue, false, kMusicGroup) | Flag();
  const uint32_t closing = MakeKey(m_styleValue, false, kClosingSlatesGroup) | Flag();
  // One player serves the scene pages of all styles, so it is created only the first time. It must
  // exist before the page's handlers run, since they use it without a check.
  if (!m_player) {
    m_player = std::make_unique<ShowWizardPlayer>(m_window->PreviewOwner(), m_window->NotifyWindow());
    m_window->SetMediaEvents([this] { m_player->OnAudioEvent(); }, [this] { m_player->OnVideoEvent(); });
  }
  m_window->BeginPage(key, [this, backgrounds, music] {
    StoreLines(4, 2);
    if (ShowWizardItem* track = m_window->GetSelected(music)) m_player->SelectAudio(track->data);
    if (ShowWizardItem* selected = m_window->GetSelected(backgrounds)) m_window->Choose(selected);
  });
  // The trailing separator does no harm: the lookup yields the deepest element reached, and the
  // name check below confirms that it is Prompts.
  const Element* prompts = Find(m_styleShows, "Page_3\\Prompts\\");
  std::vector<ShowWizardItem*> labels;
  bool complete = prompts && prompts->name == "Prompts" &&
                  AddPromptLabels(prompts, kScenePrompts, kScenePromptY, kScenePromptWidth, 6, true, &labels);
  if (complete) {
    // The files must exist because choosing one plays it straight away.
    AddMediaGroup("Backgrounds", u"_ntsc", true, backgrounds, 100, 80, m_choices.bkgdVideo,
                  [this](ShowWizardItem* item) { m_player->PlayVideo(item->data); });
    AddMusicGroup(music, 100, 215);
    for (uint32_t value : {kPlayValue, kStopValue}) {
      // The play button is at x 58 and stop at x 83, which leaves one pixel between two buttons 24
      // wide.
      ShowWizardItem button = Template(ShowWizardItem::kImageButton, value == kPlayValue ? 58 : 83, 320, 24, 24, 12,
                                       0, 0xFF000000);
      button.value = value;
      button.text = value == kPlayValue ? u"12101" : u"12098";  // the bitmap of the four images
      button.callback = [this, value](ShowWizardItem*) {
        if (value == kPlayValue) m_player->PlayAudio();
        else m_player->StopAudio();
      };
      m_window->AddItem(button);
    }
    // Labels: 2 the closing slates' (3 their text), 4 and 5 their lines.
    CShowWizardZebHelper* close = AddTitleGroup("Closing Slates", closing, 100, 385, m_choices.closeSlate, 4, labels, 2);
    close->SetLabels(labels[2], labels[4], labels[5]);
    AddLineEdit(kFirstLineEdit + 4, 4, 133, 545, 300, close);
    AddLineEdit(kFirstLineEdit + 5, 5, 133, 590, 300, close);
    AddNavigation(kBackValue, m_back, [this](ShowWizardItem*) {
      // Both ways off this page stop the background video, which would otherwise go on playing
      // behind another page.
      m_player->StopVideo();
      GoToPage(MakeKey(m_styleValue, false, kSlatesPage));
    });
    AddNavigation(kNextValue, m_finish, [this, backgrounds, music, closing](ShowWizardItem*) {
      m_player->StopVideo();
      m_choices.bkgdVideo = SelectedData(backgrounds);
      m_choices.introAudio = SelectedData(music);
      m_choices.closeSlate = SelectedData(closing);
      // Quick setup ends here too with the style kind; Finish tells the two apart by m_quickSetup.
      Finish(kStyleKind);
    });
  }
  m_window->EndPage();
}

void CShowWizardDlg::BuildTopicPage() {
  const Element* topics = Find(m_root, "Topic_Shows");
  if (!topics || topics->name != "Topic_Shows") return;
  m_window->BeginPage(MakeKey(0, false, kTopicsPage) | Flag(), [this] {
    if (ShowWizardItem* selected = m_window->GetSelected(kTopicsGroup)) m_window->Choose(selected);
  });
  ShowWizardItem prompt = Template(ShowWizardItem::kStatic, 134, 37, 300, 60, 14, 1, 0xFF000000);
  prompt.text = Text(topics, "Prompt");
  m_window->AddItem(prompt);
  const Element* shows = Find(topics, "Shows");
  bool complete = shows && shows->name == "Shows";
  // The group is opened only when the Shows element is there, and the same test closes it after
  // the loop. A missing category clears complete but still leaves the group properly closed.
  if (complete) m_window->BeginGroup(kTopicsGroup);
  for (int c = 0; complete && c < 4; ++c) {
    const Element* category = Find(shows, kTopicCategories[c]);
    if (!category || category->name != kTopicCategories[c]) {
      complete = false;
      break;
    }
    ShowWizardItem heading = Template(ShowWizardItem::kStatic, kCategoryX[c], kCategoryY[c], 200, 30, 14, 2 | 4,
                                      0xFF000000);
    // The heading is the value of the category's first attribute, whatever that attribute is
    // called, or empty when it has none.
    heading.text = category->attributes.empty() ? std::u16string() : category->attributes.front().second;
    m_window->AddItem(heading);
    int row = 0;
    // Shows start 30 below their heading, 25 apart: the first two Business shows are at y 130 and
    // 155. Ten fit above the School heading at 375, the tenth being at 355. They all have value 0,
    // as a topic is identified by its text and data.
    for (const Element& show : category->children)
      AddChoice(show, "FileName", kCategoryX[c], kCategoryY[c] + 30 + 25 * row++, 0);
  }
  if (shows && shows->name == "Shows") m_window->EndGroup();
  if (complete) {
    // The group holds the category headings too: only its radio items are choices.
    ShowWizardItem* pick = nullptr;
    ShowWizardItem* first = nullptr;
    for (ShowWizardItem* item : m_window->Group(kTopicsGroup)) {
      if (item->kind != ShowWizardItem::kRadio) continue;
      if (!first) first = item;
      if (item->text == m_choices.topic) {
        pick = item;
        break;
      }
    }
    // The fallback may be a disabled show; FinishOfListPage then refuses it, and the user has to
    // pick another.
    if (!pick) pick = first;
    if (pick) pick->checked = true;
    AddNavigation(kBackValue, m_back, [this](ShowWizardItem*) { GoToPage(MakeKey(0, false, kKindsPage)); });
    AddNavigation(kNextValue, m_finish, [this](ShowWizardItem*) { FinishOfListPage(kTopicsGroup, kTopicKind); });
  }
  m_window->EndPage();
}

void CShowWizardDlg::BuildQuandrelPage() {
  const Element* quandrel = Find(m_root, "Quandrel_Shows");
  if (!quandrel || quandrel->name != "Quandrel_Shows") return;
  m_window->BeginPage(MakeKey(0, false, kQuandrelPage) | Flag(), [this] {
    if (ShowWizardItem* selected = m_window->GetSelected(kQuandrelGroup)) m_window->Choose(selected);
  });
  ShowWizardItem heading = Template(ShowWizardItem::kStatic, 50, 15, 722, 92, 35, 1, 0xFFFFFFFF);
  heading.text = Text(quandrel, "Title");
  m_window->AddItem(heading);
  ShowWizardItem prompt = Template(ShowWizardItem::kStatic, 100, 77, 400, 30, 14, 1, 0xFF000000);
  prompt.text = Text(quandrel, "Prompt");
  m_window->AddItem(prompt);
  const Element* shows = Find(quandrel, "Shows");
  if (shows && shows->name == "Shows") {
    m_window->BeginGroup(kQuandrelGroup);
    int row = 0;
    for (const Element& show : shows->children) {
      AddChoice(show, "FileName", 165, 115 + 25 * row, kFirstQuandrelValue + row);
      ++row;
    }
    m_window->EndGroup();
    // This group holds radio items only, so unlike the topic page no filter by kind is needed. The
    // stored show is matched by caption, with the first item as the fallback.
    const std::vector<ShowWizardItem*> items = m_window->Group(kQuandrelGroup);
    ShowWizardItem* pick = items.empty() ? nullptr : items.front();
    for (ShowWizardItem* item : items) {
      if (item->text == m_choices.quandrel) {
        pick = item;
        break;
      }
    }
    if (pick) pick->checked = true;
    AddNavigation(kBackValue, m_back, [this](ShowWizardItem*) { GoToPage(MakeKey(0, false, kKindsPage)); });
    AddNavigation(kNextValue, m_finish,
                  [this](ShowWizardItem*) { FinishOfListPage(kQuandrelGroup, kQuandrelKind); });
  }
  m_window->EndPage();
}

void CShowWizardDlg::FinishOfListPage(uint32_t group, uint32_t kind) {
  m_choices.showTemplate.clear();
  ShowWizardItem* show = m_window->GetSelected(group);
  // Without an enabled selection the wizard stays open on this page, with the template already
  // cleared. The remembered topic or quandrel caption is changed only after this check.
  if (!show || !show->enabled) return;
  (kind == kTopicKind ? m_choices.topic : m_choices.quandrel) = show->text;
  m_choices.showTemplate = show->data;
  Finish(kind);
}

// Common end of all paths through the wizard. The quick-setup kind is written only for a style
// show; any other kind is written as passed.
void CShowWizardDlg::Finish(uint32_t kind) {
  m_choices.quickSetup = m_quickSetup;
  // Without a settings group nothing is written, but the dialog still ends with 1 and the answers
  // can be read through Choices().
  if (m_setup.wizardSet)
    WriteShowWizardSettings(m_setup.wizardSet, m_quickSetup && kind == kStyleKind ? kQuickSetupKind : kind, m_choices,
                            m_setup.contentFolder, m_setup.labels);
  m_window->EndDialog(1);
}

}  // namespace wizard
