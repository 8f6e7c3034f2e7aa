// ShellItemInfo: the file browser's record of one item (a file, a folder or
// a virtual root): its names and attributes and, on first need, its file
// facts and description texts (kind, details, metadata, size, date). The
// facts and texts are computed at most once per record.
#pragma once

#include <memory>
#include <string>

#include "platform/gdi/Gdi.h"
#include "platform/win32/FileTime.h"
#include "platform/win32/ResultCodes.h"
#include "platform/win32/Types.h"

// The parsing names of the computer (the mounted file systems) and of the
// network (the network file systems mounted here).
inline constexpr char16_t kShellComputerName[] = u"My Computer";
inline constexpr char16_t kShellNetworkName[] = u"Network Neighborhood";

// Shell attribute bits of an item.
constexpr uint32_t SFGAO_LINK = 0x10000;
constexpr uint32_t SFGAO_FOLDER = 0x20000000;

struct ShellItemInfo {
  std::u16string displayName;
  std::u16string path;             // the parsing path; a file-system path for real files
  std::u16string extensionFilter;  // ".ext;" form
  uint32_t attributes = 0;         // SFGAO_FOLDER, SFGAO_LINK
  int32_t level = 0;               // 0 the desktop, 1 a root, 2 a drive
  bool isStandardRoot = false;
  // The 32- and 16-pixel icons from the program's resource pack; copies of a
  // record share them, the last one destroys them.
  std::shared_ptr<HICON__> largeIcon, smallIcon;

  bool attributesRead = false;
  bool textsBuilt = false;
  FILETIME lastWrite = {0, 0};
  int64_t size = -1;
  std::u16string kind, details, metadata, sizeText, dateText;

  // Fills the parts `what` asks for: 1 keeps the display name (it is cleared
  // otherwise), 2 the parsing path (`path` when given), 4 and 8 the large and
  // small icons, 0x20 the file facts, 0x40 the facts and the texts.
  HRESULT Fill(uint32_t what, const WCHAR* parsingPath = nullptr);
  // The pack name of the item's icon ("SHELLFOLDER", "SHELLFILE" ...).
  const char16_t* IconName() const;

  bool IsFolder() const { return (attributes & SFGAO_FOLDER) != 0; }
  // The standard roots and items whose path holds '{' or '}'.
  bool IsVirtual() const;
  // The display name of a virtual item, the path of any other.
  const std::u16string& GetDisplayPath() const { return IsVirtual() ? displayName : path; }
  // Folders first; folders by display name; files by extension filter, then
  // display name; the user locale's collation, without regard to case.
  bool operator<(const ShellItemInfo& other) const;

  // Reads the file's time and size once (time 0 and size -1 when they cannot
  // be read); with texts, builds the texts once too.
  HRESULT LoadFileInfo(bool withTexts);
  // Kind and details, then size, then date; the first failure is returned.
  HRESULT BuildInfoText();
  HRESULT DescribeMedia();
  // E_FAIL for an unknown (negative) size.
  HRESULT FormatSize();
  HRESULT FormatDate();
};

// The labels of the description texts (slots 0 to 16; 6 and 11 unused).
const char16_t* ShellInfoLabel(int slot);
