// The image content's working copy: a reduced copy of a large or remote
// picture (a copy of the document for title pages) in the show's media
// folder, named like the file and numbered when that name is taken. A copy
// never replaces its own source.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "platform/win32/Files.h"
#include "platform/win32/WideChar.h"
#include "studio/core/FileSave.h"
#include "studio/core/Path.h"
#include "studio/engine/FileStreams.h"
#include "studio/show/ImageContent.h"
#include "studio/show/PictureFraming.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowPaths.h"

namespace {

constexpr uint32_t kCopyWidth = 320;
constexpr uint32_t kCopyHeight = 240;

std::string Native(const std::u16string& path) { return NativePath(path.c_str()); }

bool SameFile(const std::u16string& a, const std::u16string& b) {
  std::error_code ec;
  if (std::filesystem::equivalent(Native(a), Native(b), ec)) return true;
  return Native(a) == Native(b);
}

bool InFolder(const std::u16string& path, const std::u16string& folder) {
  if (folder.empty()) return false;
  const std::string p = Native(path), f = Native(folder);
  if (p.size() <= f.size() || p.compare(0, f.size(), f) != 0) return false;
  return f.back() == '/' || p[f.size()] == '/';
}

// A folder made on first use and removed with its files when the process
// ends; empty when none can be made.
std::u16string TemporaryCopyFolder() {
  static const struct Folder {
    std::string path;
    Folder() {
      std::error_code ec;
      std::string pattern = (std::filesystem::temp_directory_path(ec) / "plovora-copies-XXXXXX").string();
      if (!ec && mkdtemp(pattern.data())) path = pattern;
    }
    ~Folder() {
      std::error_code ec;
      if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
  } folder;
  return folder.path.empty() ? std::u16string() : Utf8ToUtf16(folder.path) + u"/";
}

}  // namespace

bool CQBContentImg::FileTimes(const std::u16string& a, const std::u16string& b, int64_t* ta, int64_t* tb) {
  struct stat sa {}, sb {};
  if (stat(Native(a).c_str(), &sa) != 0 || stat(Native(b).c_str(), &sb) != 0) return false;
  *ta = static_cast<int64_t>(sa.st_mtim.tv_sec) * 1000000000 + sa.st_mtim.tv_nsec;
  *tb = static_cast<int64_t>(sb.st_mtim.tv_sec) * 1000000000 + sb.st_mtim.tv_nsec;
  return true;
}

std::u16string CQBContentImg::GetWorkingCopyPath() {
  if (!IsTitle() && !useResCopyInt_.Value()) return {};
  const std::u16string full = GetFullPath();
  if (full.empty()) return {};
  const std::u16string wizard = host_ ? host_->WizardTempFolder() : std::u16string();
  // A title document in the wizard's temporary folder is its own working copy.
  if (IsTitle() && InFolder(full, wizard)) return full;
  const std::u16string files = host_ ? host_->ShowFilesFolder() : std::u16string();
  std::u16string folder = files;
  // Without a show folder (a performance of a show not opened in the
  // studio) copies go to a temporary folder of this process, never into
  // the program's folder.
  if (folder.empty()) folder = TemporaryCopyFolder();
  if (folder.empty()) return {};
  if (InFolder(full, wizard)) folder = full.substr(0, full.find_last_of(u"/\\") + 1);
  CQBPathCString parts(full.c_str(), 0);
  const std::u16string name(parts.GetNamePart().GetString()), ext(parts.GetExtension().GetString());
  if (!files.empty() && referenceCount_.Value() == 0 && !copyNamed_) {
    CQBPathCString unique(showpaths::JoinName(folder, name + ext).c_str(), 0);
    const int32_t n = unique.MakeUnique(false);
    referenceCount_ = n;
  }
  if (!files.empty()) copyNamed_ = true;
  std::u16string numbered = name;
  if (referenceCount_.Value() > 0) numbered += Utf8ToUtf16(std::to_string(referenceCount_.Value()));
  std::u16string copy = showpaths::JoinName(folder, numbered + ext);
  // A name that would be the source itself takes the next free number.
  if (!IsTitle() && SameFile(copy, full)) {
    CQBPathCString unique(copy.c_str(), 0);
    const int32_t n = unique.MakeUnique(false);
    if (n > 0) {
      referenceCount_ = n;
      copy = unique.GetString();
    }
  }
  return copy;
}

bool CQBContentImg::UpdateResourceCopy(bool force, bool duplicate) {
  std::u16string source;
  if (duplicate) {
    source = GetWorkingCopyPath();
    referenceCount_ = 0;
    copyNamed_ = false;
  } else {
    source = GetFullPath();
  }
  const std::u16string target = GetWorkingCopyPath();
  if (source.empty() || target.empty() || SameFile(source, target) || !showpaths::FileExists(source)) return false;
  bool copy = force || !showpaths::FileExists(target);
  if (!copy && !IsTitle()) {
    int64_t ts = 0, tt = 0;
    copy = !FileTimes(source, target, &ts, &tt) || tt < ts;
  }
  if (!copy) return false;
  if (useResCopyInt_.Value() && !IsTitle()) {
    if (MakeResolutionCopy(source, target) < 0) {
      useResCopyInt_ = 0;
      return false;
    }
  } else {
    std::error_code ec;
    std::filesystem::copy_file(Native(source), Native(target), std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return false;
  }
  std::error_code ec;
  std::filesystem::permissions(Native(target),
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                   std::filesystem::perms::group_read | std::filesystem::perms::others_read,
                               ec);
  // A copy made for a stored content stays with the show; only a new
  // content's files go with it.
  return true;
}

HRESULT CQBContentImg::MakeResolutionCopy(const std::u16string& source, const std::u16string& target) {
  IStream* in = nullptr;
  HRESULT hr = OpenFileAsStream(Native(source).c_str(), &in);
  if (hr < 0 || !in) return hr < 0 ? hr : E_FAIL;
  FileSaveTransaction save;
  hr = save.Begin(target.c_str());
  if (hr >= 0) hr = picture::WriteFittedCopy(in, save.Stream(), kCopyWidth, kCopyHeight);
  if (hr >= 0) hr = save.Commit();
  in->Release();
  return hr;
}

void CQBContentImg::DeleteGeneratedFiles() {
  if (referenceCount_.Value() == 0 && !useResCopyInt_.Value()) return;
  const std::u16string copy = GetWorkingCopyPath();
  const std::u16string source = GetFullPath();
  if (copy.empty() || SameFile(copy, source)) return;
  std::error_code ec;
  if (IsTitle()) {
    std::filesystem::path png(Native(copy));
    png.replace_extension(".png");
    std::filesystem::remove(png, ec);
    std::filesystem::remove(Native(copy), ec);
  } else if (useResCopyInt_.Value()) {
    std::filesystem::remove(Native(copy), ec);
  }
}

HRESULT CQBContentImg::UpdateThumbnail() {
  DropThumbnail();
  const std::u16string picture = IsTitle() ? GetWorkingCopyPath() : GetFullPath();
  if (picture.empty()) return E_FAIL;
  return RequestThumbnail(picture, -1.0);
}
