/*
 * Fills a file browser record in stages and defines how records sort. Fill takes a bit mask, sets
 * the path first, loads icons chosen from the record's state, then hands over to LoadFileInfo.
 * That reads time and size, and on request builds the texts, which depend on those values. Two
 * flags on the record make both stages run once, so later calls reuse the first outcome.
 */
#include "studio/app/ShellItemInfo.h"

#include <cmath>
#include <cstdio>

#include "platform/ui/User.h"
#include "platform/win32/Files.h"
#include "platform/win32/LocaleFormat.h"
#include "platform/win32/WideChar.h"
#include "studio/app/MediaFileInfo.h"

namespace {

// FormatSize uses slots 1 to 5 as its unit index, so their order matters. Their leading space
// separates number and unit.
constexpr const char16_t* kLabels[17] = {
    u"Empty",  u" byte",     u" bytes",         u" Kb",        u" Mb",      u" Gb",   nullptr,
    u"mm:ss.ff", u"width x height", u"Generator", u"Copyright", nullptr,   u"Folder", u"Video",
    u"Audio",  u"Image",     u"Effect",
};

std::u16string Narrow(const char* text) { return Utf8ToUtf16(text); }

void AppendLine(std::u16string& details, const std::u16string& line) {
  if (!details.empty()) details += u"\n";
  details += line;
}

}  // namespace

// Null slots and indexes out of range give an empty string, so callers can append the result
// without a null check.
const char16_t* ShellInfoLabel(int slot) {
  if (slot < 0 || slot >= 17 || !kLabels[slot]) return u"";
  return kLabels[slot];
}

// The flag is set before the read, so a failed read is not tried again. Without texts the result
// is 0 even then; with texts the failure shows up through FormatSize.
HRESULT ShellItemInfo::LoadFileInfo(bool withTexts) {
  if (!attributesRead) {
    attributesRead = true;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
      lastWrite = data.ftLastWriteTime;
      // The high half is widened before the shift: high 1 and low 0 give 4294967296.
      size = static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    } else {
      lastWrite = {0, 0};
      size = -1;
    }
  }
  if (!withTexts) return 0;
  return BuildInfoText();
}

// All three steps run even if one fails, so a file of unknown size still gets its kind and date. A
// second call returns 0 whatever the first returned.
HRESULT ShellItemInfo::BuildInfoText() {
  if (textsBuilt) return 0;
  textsBuilt = true;
  HRESULT result = DescribeMedia();
  const HRESULT sized = FormatSize();
  if (SUCCEEDED(result)) result = sized;
  const HRESULT dated = FormatDate();
  if (SUCCEEDED(result)) result = dated;
  return result;
}

HRESULT ShellItemInfo::DescribeMedia() {
  if (IsFolder()) {
    kind = ShellInfoLabel(12);
    return 0;
  }
  details.clear();
  metadata.clear();
  kind.clear();
  MediaFileInfo facts(path.c_str());
  // A video duration of 0 counts as known; only a negative one falls back to the audio duration.
  const double duration = facts.videoDuration >= 0 ? facts.videoDuration : facts.audioDuration;
  char line[128];
  if (duration >= 0) {
    // For 75.5 seconds this gives 1 minute, 15 seconds and frame 2265 % 30 = 15, shown as
    // "01:15.15". Minutes run on past 59, as there is no hour field.
    const int64_t minutes = static_cast<int64_t>(std::floor(duration / 60));
    const int64_t seconds = static_cast<int64_t>(std::fmod(duration, 60.0));
    const int64_t frames = static_cast<int64_t>(std::floor(duration * 30)) % 30;
    std::snprintf(line, sizeof(line), "%02lld:%02lld.%02lld (", static_cast<long long>(minutes),
                  static_cast<long long>(seconds), static_cast<long long>(frames));
    AppendLine(details, Narrow(line) + ShellInfoLabel(7) + u") ");
  }
  if (facts.width != 0 && facts.height != 0) {
    std::snprintf(line, sizeof(line), "%d x %d (", facts.width, facts.height);
    AppendLine(details, Narrow(line) + ShellInfoLabel(8) + u")");
  }
  if (!facts.generator.empty()) metadata += ShellInfoLabel(9) + std::u16string(u": ") + facts.generator + u" ";
  if (!facts.copyright.empty()) metadata += ShellInfoLabel(10) + std::u16string(u": ") + facts.copyright + u" ";
  switch (MediaFileInfo::KindOf(facts.fileType)) {
    case MediaFileInfo::Kind::kVideo: kind = ShellInfoLabel(13); break;
    case MediaFileInfo::Kind::kImage: kind = ShellInfoLabel(15); break;
    case MediaFileInfo::Kind::kAudio: kind = ShellInfoLabel(14); break;
    case MediaFileInfo::Kind::kEffect: kind = ShellInfoLabel(16); break;
    case MediaFileInfo::Kind::kNone: break;
  }
  return 0;
}

HRESULT ShellItemInfo::FormatSize() {
  if (size < 0) return E_FAIL;
  if (size == 0) {
    sizeText = ShellInfoLabel(0);
    return 0;
  }
  // 1 keeps " byte"; 1536 is divided once to 1.5 with " Kb". The unit stops at slot 5, so larger
  // sizes stay in " Gb".
  double x = static_cast<double>(size);
  int unit = 1;
  if (x > 1) {
    unit = 2;
    while (x >= 1024 && unit < 5) {
      x /= 1024;
      ++unit;
    }
  }
  std::u16string number = FormatUserNumber(x, 1);
  if (number.empty()) {
    char plain[32];
    std::snprintf(plain, sizeof(plain), "%.1f", x);
    number = Narrow(plain);
  }
  // The number is cut before the unit is added, so the unit stays whole.
  if (number.size() > 16) number.resize(16);
  sizeText = number + ShellInfoLabel(unit);
  return 0;
}

HRESULT ShellItemInfo::FormatDate() {
  dateText = FormatUserShortDateTime(lastWrite);
  return dateText.empty() ? E_FAIL : 0;
}

// The computer and network names are tested first, since as level 1 folders they would otherwise
// get the plain folder icon. Level 0 alone does not mean the desktop: it is also the default of an
// ordinary record.
const char16_t* ShellItemInfo::IconName() const {
  if (path == kShellComputerName) return u"SHELLCOMPUTER";
  if (path == kShellNetworkName) return u"SHELLNETWORK";
  if (isStandardRoot && level == 0) return u"SHELLDESKTOP";
  if (level == 2) return u"SHELLDRIVE";
  return IsFolder() ? u"SHELLFOLDER" : u"SHELLFILE";
}

namespace {

std::shared_ptr<HICON__> PackIcon(const char16_t* name, int pixels) {
  HICON icon = static_cast<HICON>(LoadImageW(nullptr, name, IMAGE_ICON, pixels, pixels, 0));
  if (!icon) return nullptr;
  return std::shared_ptr<HICON__>(icon, [](HICON h) { DestroyIcon(h); });
}

}  // namespace

// A missing icon gives E_FAIL but does not stop the file facts from being read. Icons already
// loaded are kept.
HRESULT ShellItemInfo::Fill(uint32_t what, const WCHAR* parsingPath) {
  if (!(what & 0x1)) displayName.clear();
  if ((what & 0x2) && parsingPath) path = parsingPath;
  HRESULT result = 0;
  if ((what & 0x4) && !largeIcon && !(largeIcon = PackIcon(IconName(), 32))) result = E_FAIL;
  if ((what & 0x8) && !smallIcon && !(smallIcon = PackIcon(IconName(), 16))) result = E_FAIL;
  if (what & (0x20 | 0x40)) {
    const HRESULT info = LoadFileInfo((what & 0x40) != 0);
    if (SUCCEEDED(result)) result = info;
  }
  return result;
}

bool ShellItemInfo::IsVirtual() const {
  return isStandardRoot || path.find_first_of(u"{}") != std::u16string::npos;
}

// Equal records compare false both ways, as std::sort requires.
bool ShellItemInfo::operator<(const ShellItemInfo& other) const {
  if (IsFolder() != other.IsFolder()) return IsFolder();
  if (!IsFolder()) {
    const int byType = CompareUserTextNoCase(extensionFilter, other.extensionFilter);
    if (byType != 0) return byType < 0;
  }
  return CompareUserTextNoCase(displayName, other.displayName) < 0;
}
