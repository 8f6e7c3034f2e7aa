/*
 * Keeps stored OLE objects visible through their picture files alone and refuses to create or link
 * new ones. Files are written only on duplication: OnDuplicated reserves a free name through
 * NewPictureFile, fills it, copies the small version beside it if there is one, and changes path_
 * last.
 */
#include "studio/show/OleContent.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/win32/Files.h"
#include "platform/win32/WideChar.h"
#include "studio/core/Path.h"
#include "platform/resources/Resources.h"
#include "studio/core/String.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowPaths.h"

const GUID kOleContentFileType = {0x902A96E3, 0x156E, 0x4590, {0x90, 0x77, 0xFF, 0xA0, 0xD6, 0x9B, 0x95, 0x41}};

namespace {

constexpr int32_t kMaxNumber = 100000;

std::string Native(const std::u16string& path) { return NativePath(path.c_str()); }

// Creates `path` empty; false when it exists or cannot be made.
bool CreateExclusive(const std::u16string& path) {
  // O_EXCL makes the test and the creation one step, so two callers cannot both get the same name.
  // After a failure NewPictureFile reads errno.
  const int fd = ::open(Native(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The suffix goes before the extension: "logo.png" becomes "logo-small.png" in the same folder.
std::u16string SmallOf(const std::u16string& picture) {
  CQBPathCString parts(picture.c_str(), 0);
  return std::u16string(parts.GetFolder().GetString()) + std::u16string(parts.GetNamePart().GetString()) +
         u"-small" + std::u16string(parts.GetExtension().GetString());
}

// Copies the bytes of `from` over the empty file `to`.
bool CopyInto(const std::u16string& from, const std::u16string& to) {
  std::ifstream in(Native(from), std::ios::binary);
  if (!in) return false;
  std::ofstream out(Native(to), std::ios::binary | std::ios::trunc);
  if (!out) return false;
  // Inserting a buffer that yields no characters sets failbit, so an empty source counts as a
  // failed copy. The flush brings write errors into the returned state.
  out << in.rdbuf();
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace

int32_t CQBContentOLE::StoredCode(int32_t given) {
  // 28 and 32 take the default branch and stay as they are, unlike their neighbours.
  switch (given) {
    case 26:
    case 27:
    case 29:
      return 27;
    case 30:
    case 31:
    case 33:
      return 31;
    default:
      return given;
  }
}

HRESULT CQBContentOLE::CreateNew(int32_t given) {
  switch (given) {
    case 26:
    case 28:
    case 29:
    case 30:
    case 32:
    case 33:
      return REGDB_E_CLASSNOTREG;
    default:
      return E_FAIL;  // 27 and 31 open a stored object, which a new content has none of
  }
}

CQBContentOLE::CQBContentOLE(IQBShowHost* host, IQBPropertySet* set) : CQBContentImg(host, set, false) {
  ownsGeneratedFiles_ = false;
}

CQBContentOLE::~CQBContentOLE() = default;

HRESULT CQBContentOLE::SetPath(const std::u16string* path, bool) {
  if (!path || path->empty()) return 0;
  return REGDB_E_CLASSNOTREG;
}

std::u16string CQBContentOLE::GetWorkingCopyPath() {
  const std::u16string full = GetFullPath();
  return full.empty() ? full : SmallOf(full);
}

bool CQBContentOLE::UpdateResourceCopy(bool, bool) { return false; }

HRESULT CQBContentOLE::FillCommands(std::vector<QBContentCommand>* list) {
  if (!list) return E_POINTER;
  const int32_t type = ContentType();
  if (type >= 26 && type <= 29) {
    // Loaded on the first call that gets here and kept for the life of the process.
    static const std::u16string text = [] {
      Quelbrook::String loaded;
      loaded.LoadString(GetResourcePackModule(), kApplicationCommandText);
      return std::u16string(loaded.GetString());
    }();
    // The entry is added although the function goes on to return E_FAIL, so the list and not the
    // result shows whether there is a command.
    list->push_back({kApplicationCommand, text, 0, 5});
  }
  // GetUserType of a missing object.
  return E_FAIL;
}

std::u16string CQBContentOLE::NewPictureFile(const std::u16string& name) {
  const std::u16string folder = host_ ? host_->ShowFilesFolder() : std::u16string();
  if (folder.empty()) return {};
  CQBPathCString parts(name.c_str(), 0);
  std::u16string base(parts.GetNamePart().GetString());
  if (base.empty()) base = u"ole-object";
  // For "logo" the names tried are logo.png, logo1.png, logo2.png and so on.
  for (int32_t n = 0; n < kMaxNumber; ++n) {
    std::u16string stem = base;
    if (n > 0) stem += Utf8ToUtf16(std::to_string(n));
    const std::u16string picture = showpaths::JoinName(folder, stem + u".png");
    // Higher numbers never make the name shorter, so the search ends here.
    if (picture.size() >= 260) return {};
    // A small copy left without its picture also blocks the name; otherwise the new picture would
    // be paired with a foreign working copy.
    if (showpaths::FileExists(SmallOf(picture))) continue;
    if (CreateExclusive(picture)) return picture;
    // Only a taken name is worth another number; other errors, such as a missing folder, end the
    // search.
    if (errno != EEXIST) return {};
  }
  return {};
}

HRESULT CQBContentOLE::OnDuplicated(CQBContent* source) {
  auto* from = dynamic_cast<CQBContentOLE*>(source);
  if (!from) return 0;
  const std::u16string oldPicture = from->GetFullPath();
  if (oldPicture.empty() || !showpaths::FileExists(oldPicture)) return 0;
  const std::u16string picture = NewPictureFile(oldPicture);
  if (picture.empty()) return E_FAIL;
  if (!CopyInto(oldPicture, picture)) {
    std::error_code ec;
    // The reserved file is removed again so that a failed copy leaves no empty or partial picture
    // under that name.
    std::filesystem::remove(Native(picture), ec);
    return E_FAIL;
  }
  const std::u16string oldSmall = SmallOf(oldPicture);
  const std::u16string small = SmallOf(picture);
  if (showpaths::FileExists(oldSmall) && (!CreateExclusive(small) || !CopyInto(oldSmall, small))) {
    std::error_code ec;
    std::filesystem::remove(Native(picture), ec);
    return E_FAIL;
  }
  path_ = showpaths::CutFolderPrefix(picture, host_ ? host_->ApplicationFolder() : std::u16string());
  return 0;
}
