// The show wizard's answers and the "ShowWizard" settings group they are read
// from and written to, with the rules for stored media paths: the Content
// folder is taken off only as a leading prefix, and a stored path selects the
// list entry of the same file name first.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/ResultCodes.h"
#include "studio/properties/PropertySet.h"

namespace wizard {

constexpr size_t kSettingChars = 259;  // a stored slot is read up to this length
constexpr size_t kLineChars = 1023;    // a closing slate line taken from its edit
constexpr size_t kEditChars = 255;     // an edit's text while it is typed
constexpr int kTitleLines = 6;

struct ShowWizardChoices {
  std::u16string showTemplate, openSlate, lowerThird, bkgdVideo, introAudio, closeSlate;
  std::u16string customStyle, styleName, topic, quandrel, show;
  std::array<std::u16string, kTitleLines> lines;
  bool quickSetup = false;
};

// Reads the slots of `set` (a missing value reads empty); an empty line i
// takes defaultLines[i].
void ReadShowWizardSettings(IQBPropertySet* set, const std::array<std::u16string, kTitleLines>& defaultLines,
                            ShowWizardChoices* choices);

// Writes the answers for the finish kind (256/260 style, 257 topic, 258
// Quandrel, anything else blank): the style's media paths relative to
// contentFolder, the labels and lines, then ShowKey, SWShow, ShowTemplate.
HRESULT WriteShowWizardSettings(IQBPropertySet* set, uint32_t kind, const ShowWizardChoices& choices,
                                const std::u16string& contentFolder,
                                const std::array<std::u16string, kTitleLines>& labels);

// `path` without the Content folder when it begins with it (compared
// case-insensitively, followed by a separator); unchanged otherwise.
std::u16string StripContentFolder(const std::u16string& path, const std::u16string& contentFolder);

// The index of the entry a stored path selects: the last entry whose file
// name equals the stored path's file name (case-insensitive); when none
// does, the last whose file name occurs in the stored path; else 0.
size_t SelectByStoredPath(const std::vector<std::u16string>& entryFileNames, const std::u16string& stored);

// The file name of a path ('\' or '/' separated).
std::u16string FileNameOf(const std::u16string& path);

// TV mode: the application set holds "ContentType" and it is not 0.
bool IsTvMode(IQBPropertySet* application);

// The TV filter of the media lists: in TV mode only names holding `marker`
// ("_tv", "_ntsc"; case-sensitive), otherwise only names without it.
inline bool PassesTvFilter(const std::u16string& path, bool tv, const std::u16string& marker) {
  return (path.find(marker) != std::u16string::npos) == tv;
}

}  // namespace wizard
