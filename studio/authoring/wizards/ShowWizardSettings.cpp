/*
 * Reads the wizard's answers from a property set, writes them back, and handles the stored form of
 * media paths. Writing takes the Content folder off the five media paths; reading leaves them in
 * that short form, and SelectByStoredPath finds the matching list entry by file name, so the
 * folder need not be put back. The kind passed to WriteShowWizardSettings decides which slots are
 * written, and slots belonging only to other kinds keep their earlier values.
 */
#include "studio/authoring/wizards/ShowWizardSettings.h"

#include "platform/win32/WideChar.h"
#include "studio/authoring/wizards/ShowWizardKeys.h"
#include "studio/properties/FormattedAccess.h"

namespace wizard {

namespace {

bool EqualNoCase(const std::u16string& a, const std::u16string& b) {
  // The sizes are compared first because WcsNICmp looks at no more than a.size() characters, so a
  // longer b with the same beginning would pass as equal.
  return a.size() == b.size() && WcsNICmp(a.c_str(), b.c_str(), a.size()) == 0;
}

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// The slot name and its type mark together form the format, so "SWTopic" is read as "SWTopic%S".
std::u16string ReadSlot(IQBPropertySet* set, const char* key) {
  std::u16string value;
  if (FAILED(pgetf(set, (std::string(key) + "%S").c_str(), &value))) return {};
  if (value.size() > kSettingChars) value.resize(kSettingChars);
  return value;
}

HRESULT WriteSlot(IQBPropertySet* set, const char* key, const std::u16string& value) {
  return psetf(set, (std::string(key) + "%S").c_str(), value);
}

}  // namespace

std::u16string FileNameOf(const std::u16string& path) {
  // Walks back to the last separator: "\Graphics\a.pgx" gives "a.pgx", a path without separators
  // comes back whole, and one ending in a separator gives an empty name.
  size_t at = path.size();
  while (at > 0 && !IsSeparator(path[at - 1])) --at;
  return path.substr(at);
}

void ReadShowWizardSettings(IQBPropertySet* set, const std::array<std::u16string, kTitleLines>& defaultLines,
                            ShowWizardChoices* c) {
  c->showTemplate = ReadSlot(set, "ShowTemplate");
  c->openSlate = ReadSlot(set, "OpenSlate");
  c->lowerThird = ReadSlot(set, "LowerThird");
  c->bkgdVideo = ReadSlot(set, "BkgdVideo");
  c->introAudio = ReadSlot(set, "IntroAudio");
  c->closeSlate = ReadSlot(set, "CloseSlate");
  c->customStyle = ReadSlot(set, "SWCustomStyle");
  c->topic = ReadSlot(set, "SWTopic");
  c->quandrel = ReadSlot(set, "SWQuandrel");
  c->show = ReadSlot(set, "SWShow");
  for (int i = 0; i < kTitleLines; ++i) {
    std::u16string line;
    if (FAILED(pgetf(set, "CGText[*]%S", i, &line))) line.clear();
    if (line.size() > kSettingChars) line.resize(kSettingChars);
    c->lines[i] = line.empty() ? defaultLines[i] : line;
  }
}

std::u16string StripContentFolder(const std::u16string& path, const std::u16string& contentFolder) {
  std::u16string folder = contentFolder;
  while (!folder.empty() && IsSeparator(folder.back())) folder.pop_back();
  // A path no longer than the folder cannot lie inside it; returning here also keeps the index
  // path[folder.size()] below in range.
  if (folder.empty() || path.size() <= folder.size()) return path;
  if (WcsNICmp(path.c_str(), folder.c_str(), folder.size()) != 0) return path;
  // With the folder "C:\Content", "C:\Content\Graphics\a.pgx" becomes "\Graphics\a.pgx", but
  // "C:\Content2\a.pgx" has '2' at this place and stays whole.
  if (!IsSeparator(path[folder.size()])) return path;
  // Keeps the leading separator: the stored form is "\Graphics\...", relative to the Content folder.
  return path.substr(folder.size());
}

// An empty list also gives 0, so a caller must check that there are entries before using the
// result as an index.
size_t SelectByStoredPath(const std::vector<std::u16string>& entryFileNames, const std::u16string& stored) {
  if (stored.empty()) return 0;
  const std::u16string storedName = FileNameOf(stored);
  size_t pick = SIZE_MAX;
  for (size_t i = 0; i < entryFileNames.size(); ++i) {
    if (EqualNoCase(FileNameOf(entryFileNames[i]), storedName)) pick = i;
  }
  if (pick != SIZE_MAX) return pick;
  // Reached only when no name was equal. For the entries "a.pgx" and "blue.pgx", the stored
  // "\Graphics\blue.pgx.bak" picks index 1, because "blue.pgx" occurs in it. This search is
  // case-sensitive, and empty names are skipped since they would be found in every path.
  for (size_t i = 0; i < entryFileNames.size(); ++i) {
    const std::u16string name = FileNameOf(entryFileNames[i]);
    if (!name.empty() && stored.find(name) != std::u16string::npos) pick = i;
  }
  return pick == SIZE_MAX ? 0 : pick;
}

HRESULT WriteShowWizardSettings(IQBPropertySet* set, uint32_t kind, const ShowWizardChoices& c,
                                const std::u16string& contentFolder,
                                const std::array<std::u16string, kTitleLines>& labels) {
  if (!set) return E_POINTER;
  // Stays blank for a kind that matches no branch below; then only ShowKey, SWShow and
  // ShowTemplate are written.
  int32_t showKey = kBlankShow;
  HRESULT hr = S_OK;
  // Remembers the first failure and lets the remaining writes go on, so one failing slot does not
  // hold back the others.
  auto keep = [&hr](HRESULT result) {
    if (FAILED(result) && SUCCEEDED(hr)) hr = result;
  };
  if (kind == kStyleKind || kind == kQuickSetupKind) {
    keep(WriteSlot(set, "SWCustomStyle", c.customStyle));
    keep(WriteSlot(set, "SWStyleName", c.styleName));
    keep(WriteSlot(set, "OpenSlate", StripContentFolder(c.openSlate, contentFolder)));
    keep(WriteSlot(set, "LowerThird", StripContentFolder(c.lowerThird, contentFolder)));
    keep(WriteSlot(set, "BkgdVideo", StripContentFolder(c.bkgdVideo, contentFolder)));
    keep(WriteSlot(set, "IntroAudio", StripContentFolder(c.introAudio, contentFolder)));
    keep(WriteSlot(set, "CloseSlate", StripContentFolder(c.closeSlate, contentFolder)));
    for (int i = 0; i < kTitleLines; ++i) {
      keep(psetf(set, "CGLabel[*]%S", i, labels[i]));
      keep(psetf(set, "CGText[*]%S", i, c.lines[i]));
    }
    // Both kinds write the same slots; the quickSetup answer, not the kind, decides which ShowKey
    // is stored.
    showKey = c.quickSetup ? kQuickSetupShow : kStyleShow;
  } else if (kind == kTopicKind) {
    keep(WriteSlot(set, "SWTopic", c.topic));
    showKey = kTopicShow;
  } else if (kind == kQuandrelKind) {
    keep(WriteSlot(set, "SWQuandrel", c.quandrel));
    showKey = kQuandrelShow;
  }
  keep(psetf(set, "ShowKey%i", showKey));
  keep(WriteSlot(set, "SWShow", c.show));
  keep(WriteSlot(set, "ShowTemplate", c.showTemplate));
  return hr;
}

bool IsTvMode(IQBPropertySet* application) {
  int32_t type = 0;
  // A missing set or an unreadable value counts as not being in TV mode.
  if (!application || FAILED(pgetf(application, "ContentType%i", &type))) return false;
  return type != 0;
}

}  // namespace wizard
