#include "studio/control/ShowExporter.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/win32/Printf.h"
#include "platform/win32/Threads.h"
#include "platform/win32/WideChar.h"
#include "studio/app/ContentFolderMap.h"
#include "studio/control/ControlStrings.h"
#include "studio/control/FsPath.h"
#include "studio/control/Controller.h"
#include "studio/show/Action.h"
#include "studio/show/AnimatedTitleContent.h"
#include "studio/show/Content.h"
#include "studio/show/Effect.h"
#include "studio/show/EffectSet.h"
#include "studio/show/Show.h"

namespace fs = std::filesystem;

namespace {
constexpr size_t kCopyChunk = 8 << 20;


bool StartsWith(const std::u16string& name, const char16_t* prefix) {
  return name.rfind(prefix, 0) == 0;
}

bool IsRecording(const std::u16string& name) { return StartsWith(name, u"RawCamera") || StartsWith(name, u"RawAudio"); }

bool IsVideoType(int32_t t) { return t == 1 || t == 2 || t == 3 || t == 23; }
bool IsImageType(int32_t t) {
  return t == 4 || t == 5 || t == 6 || t == 7 || t == 12 || t == 19 || t == 20 || t == 41;
}
bool IsAudioType(int32_t t) { return t == 8 || t == 36 || t == 37; }

// The size of a regular file (following links); false for anything else.
bool RegularFileSize(const std::u16string& path, uint64_t* size) {
  std::error_code ec;
  const fs::path p = ToFsPath(path);
  if (!fs::is_regular_file(p, ec)) return false;
  const uintmax_t n = fs::file_size(p, ec);
  if (ec) return false;
  *size = n;
  return true;
}
// Removes the temporaries "<prefix>XXXXXX" in `folder` that no running copy
// holds: a killed copy leaves its temporary behind for the next copy of the
// same target to sweep.
void SweepStaleTemporaries(const std::string& folder, const std::string& prefix) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlink(it->path().c_str());
    }
    ::close(fd);
  }
}
}  // namespace

bool CopyFileReplacing(const std::u16string& source, const std::u16string& target,
                       const std::atomic<bool>* keepGoing) {
  const fs::path from = ToFsPath(source), to = ToFsPath(target);
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat info {};
  if (::fstat(in, &info) != 0) {
    ::close(in);
    return false;
  }
  // Read front to back once: a source not yet cached is read ahead further.
  ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
  const std::string folder = to.has_parent_path() ? to.parent_path().string() : std::string(".");
  const std::string prefix = "." + to.filename().string() + ".plvcopy-";
  SweepStaleTemporaries(folder, prefix);
  std::string temp = folder + "/" + prefix + "XXXXXX";
  const int out = ::mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) {
    ::close(in);
    return false;
  }
  // Held while the copy runs: a later copy of the same target sweeps only
  // temporaries nobody holds (left by a copy that was killed).
  ::flock(out, LOCK_EX);
  bool ok = true;
  // The whole size up front: the file system allocates once instead of
  // page by page, and a full disk shows before anything is copied.
  const off_t expected = info.st_size;
  if (expected > 0 && ::fallocate(out, 0, 0, expected) != 0 && errno == ENOSPC) ok = false;
  off_t copied = 0;
  bool inKernel = true;
  std::vector<char> buffer;
  while (ok) {
    if (keepGoing && !keepGoing->load()) {
      ok = false;
      break;
    }
    ssize_t n = -1;
    if (inKernel) {
      n = ::copy_file_range(in, nullptr, out, nullptr, kCopyChunk, 0);
      // Not offered between these files: plain reads and writes from here.
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        inKernel = false;
        continue;
      }
    } else {
      if (buffer.empty()) buffer.resize(kCopyChunk);
      n = ::read(in, buffer.data(), buffer.size());
      for (ssize_t written = 0; n > 0 && written < n;) {
        const ssize_t w = ::write(out, buffer.data() + written, static_cast<size_t>(n - written));
        if (w <= 0) {
          n = -1;
          break;
        }
        written += w;
      }
    }
    if (n == 0) break;
    if (n < 0) ok = false;
    if (n > 0) copied += n;
  }
  ::close(in);
  // A source that shrank while it was copied leaves no preallocated tail.
  if (ok && copied < expected) ok = ::ftruncate(out, copied) == 0;
  if (ok) ok = ::fchmod(out, 0644) == 0;
  bool placedNew = false;
  if (ok) {
    // A new name needs no flush; a file that replaces another reaches the
    // disk before the rename, so the old one stays whole until the new one
    // is complete.
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      placedNew = true;
    } else if (errno == EEXIST || errno == EINVAL || errno == ENOSYS) {
      ok = ::fsync(out) == 0 && ::rename(temp.c_str(), to.c_str()) == 0;
    } else {
      ok = false;
    }
  }
  const bool placed = ok;
  if (::close(out) != 0) ok = false;
  // A late write error removes the file this copy placed under a new name.
  if (!ok && placedNew) ::unlink(to.c_str());
  if (!placed) ::unlink(temp.c_str());
  return ok;
}

CQBShowExporter::CQBShowExporter(CQBTavCtrl* controller) : controller_(controller) {}

CQBShowExporter::~CQBShowExporter() {
  active_ = false;
  JoinWorker();
}

CQBShow* CQBShowExporter::Show() const { return controller_ ? controller_->Show() : nullptr; }

HRESULT CQBShowExporter::Reset() {
  JoinWorker();
  active_ = false;
  running_ = false;
  flags_ = 0;
  nextIndex_ = 0;
  notification_ = nullptr;
  stockBytes_ = videoBytes_ = imageBytes_ = audioBytes_ = recordingBytes_ = otherBytes_ = 0;
  sources_.clear();
  destinations_.clear();
  skipped_.clear();
  madeFolder_.clear();
  return 0;
}

bool CQBShowExporter::SetDestination(const std::u16string& folder) {
  std::u16string d = folder;
  if (d.empty() || (d.back() != u'/' && d.back() != u'\\')) d += u'/';
  if (d.size() > kMaxPath) return false;
  destination_ = d;
  return true;
}

HRESULT CQBShowExporter::Start() {
  RestartShowInputs();
  return StartWorker();
}

DWORD CQBShowExporter::WorkerMain(void* self) {
  SetCurrentThreadName("show export");
  auto* e = static_cast<CQBShowExporter*>(self);
  HRESULT rc = e->Collect();
  while (rc >= 0 && e->active_) rc = e->CopyNext();
  // The dialog hears the end of a whole export too.
  if (rc >= 0 && e->notification_ && e->nextIndex_ >= e->sources_.size()) e->notification_->OnExportError(0);
  e->running_ = false;
  return 0;
}

HRESULT CQBShowExporter::StartWorker() {
  active_ = true;
  running_ = true;
  DWORD id = 0;
  workerThread_ = CreateThread(nullptr, 0, &CQBShowExporter::WorkerMain, this, 0, &id);
  if (!workerThread_) {
    active_ = false;
    running_ = false;
    return E_FAIL;
  }
  return S_OK;
}

void CQBShowExporter::JoinWorker() {
  if (!workerThread_) return;
  // A copy in progress ends within one chunk once `active` is clear, so
  // the join is bounded by one chunk's copy.
  JoinThread(workerThread_);
  CloseHandle(workerThread_);
  workerThread_ = nullptr;
}

HRESULT CQBShowExporter::Measure(QBExportSizes* sizes) {
  RestartShowInputs();
  Collect();
  if (sizes) *sizes = Sizes();
  return 0;
}

HRESULT CQBShowExporter::EndExport() {
  active_ = false;
  // The worker reads the show's contents: it ends before the actions stop.
  JoinWorker();
  StopShowActions();
  return 0;
}

HRESULT CQBShowExporter::Collect() {
  if (notification_) notification_->OnExportProgress(0, ControlString(11123).c_str());
  HRESULT rc = CollectShowFiles();
  if (rc >= 0) rc = CollectContents();
  if (rc < 0 && notification_) notification_->OnExportError(rc);
  return rc;
}

HRESULT CQBShowExporter::CollectShowFiles() {
  CQBShow* show = Show();
  if (!show) return E_FAIL;
  const fs::path folder = ToFsPath(show->GetPath());
  const std::u16string name = show->GetFilename();
  if (name.empty() || destination_.empty()) return E_FAIL;
  destination_ += name + u"/";
  if (destination_.size() > kMaxPath) return QB_E_EXPORT_PATH_TOO_LONG;
  std::error_code ec;
  const fs::path exportFolder = ToFsPath(destination_);
  if (!fs::is_directory(exportFolder, ec) && !fs::create_directory(exportFolder, ec)) return QB_E_EXPORT_FOLDER;
  const std::u16string showFile = FromFsPath(folder / Utf16ToUtf8(name + u".tsh"));
  sources_.push_back(showFile);
  destinations_.push_back(destination_ + name + u".tsh");
  uint64_t size = 0;
  if (RegularFileSize(showFile, &size)) otherBytes_ += size;

  const fs::path mediaFolder = folder / Utf16ToUtf8(name + u"_files");
  destination_ += name + u"_files/";
  const std::u16string mediaTarget = destination_;
  for (fs::directory_iterator it(mediaFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::u16string entry = Utf8ToUtf16(it->path().filename().string());
    const bool recording = IsRecording(entry);
    if (recording && !(flags_ & kExportRecordings)) continue;
    std::error_code typeError;
    if (!it->is_regular_file(typeError)) {
      // Folders and special files are not part of an export.
      skipped_.push_back(FromFsPath(it->path()));
      continue;
    }
    size = it->file_size(typeError);
    if (typeError) size = 0;
    (recording ? recordingBytes_ : otherBytes_) += size;
    sources_.push_back(FromFsPath(it->path()));
    destinations_.push_back(mediaTarget + entry);
  }
  return 0;
}

HRESULT CQBShowExporter::CollectContents() {
  destination_ += u"Export_files/";
  CQBShow* show = Show();
  if (!show) return 0;
  CQBActions& actions = show->Actions();
  for (int32_t i = 0; i < actions.Count(); ++i) {
    CQBAction* action = actions.GetAction(i);
    CQBEffect* effect = action ? action->Effect() : nullptr;
    if (!effect) continue;
    QBEffectSet* entry = effect->FindEffectSet(effect->IncomingLayer(), effect->GetMainVidIndex());
    if (!entry) continue;
    if (CQBContent* main = entry->GetContent(true)) CollectContent(main);
    if (CQBContent* sound = entry->SoundEffect()) CollectContent(sound);
  }
  CollectInputContents();
  return 0;
}

HRESULT CQBShowExporter::CollectContent(CQBContent* content) {
  const int32_t type = content->ContentType();
  const std::u16string path = content->GetFullPath();
  uint64_t size = 0;
  if (path.empty() || !RegularFileSize(path, &size)) return 0;
  if (type == 38) {
    if (!(flags_ & kExportStock)) return 0;
    AddCopy(path);
    stockBytes_ += size;
    auto* title = static_cast<CQBContentAnimTitle*>(content);
    for (const std::u16string& part : {title->GetTitleFileFullPath(), title->GetAnimationFullPath()}) {
      uint64_t partSize = 0;
      if (part.empty() || !RegularFileSize(part, &partSize)) continue;
      AddCopy(part);
      stockBytes_ += partSize;
    }
    return 0;
  }
  std::u16string localName;
  int32_t demo = 0;
  if (SUCCEEDED(ContentFolderMap::Localize(path.c_str(), &localName, &demo, false))) {
    if (flags_ & kExportStock) {
      stockBytes_ += size;
      AddCopy(path);
    }
    return 0;
  }
  uint64_t* total = nullptr;
  if (IsVideoType(type) && (flags_ & kExportVideo)) total = &videoBytes_;
  if (IsImageType(type) && (flags_ & kExportImages)) total = &imageBytes_;
  if (IsAudioType(type) && (flags_ & kExportAudio)) total = &audioBytes_;
  if (!total) return 0;
  *total += size;
  AddCopy(path);
  return 0;
}

void CQBShowExporter::AddCopy(const std::u16string& source) {
  const fs::path src = ToFsPath(source);
  const std::string stem = src.stem().string(), ext = src.extension().string();
  // Two different files of one name never land on one target: the later
  // gets a numbered name. The same file used twice keeps its one target.
  std::u16string target = destination_ + Utf8ToUtf16(src.filename().string());
  for (int32_t n = 2;; ++n) {
    bool clash = false;
    for (size_t i = 0; i < destinations_.size(); ++i) {
      if (destinations_[i] != target) continue;
      if (ToFsPath(sources_[i]) == src) {
        sources_.push_back(source);
        destinations_.push_back(target);
        return;
      }
      clash = true;
      break;
    }
    if (!clash) break;
    target = destination_ + Utf8ToUtf16(stem + "_" + std::to_string(n) + ext);
  }
  sources_.push_back(source);
  destinations_.push_back(target);
}

HRESULT CQBShowExporter::CopyNext() {
  const double n = static_cast<double>(sources_.size());
  const size_t i = nextIndex_;
  if (i >= sources_.size()) {
    active_ = false;
    return 0;
  }
  const fs::path target = ToFsPath(destinations_[i]);
  // Each target folder is made once, by its first file.
  if (const fs::path folder = target.parent_path(); folder.native() != madeFolder_) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    madeFolder_ = folder.native();
  }
  const std::u16string fileName = Utf8ToUtf16(target.filename().string());
  WCHAR message[600] = {};
  FormatW(message, 600, ControlString(11122).c_str(), fileName.c_str(), static_cast<int32_t>(i),
          static_cast<int32_t>(n));
  if (notification_)
    notification_->OnExportProgress(static_cast<int32_t>(static_cast<double>(i + 1) / n * 100.0), message);
  HRESULT result = 0;
  if (!CopyFileReplacing(sources_[i], destinations_[i], running_ ? &active_ : nullptr)) {
    result = QB_E_EXPORT_COPY;
    if (notification_) {
      notification_->OnExportProgress(static_cast<int32_t>(static_cast<double>(i) / n * 100.0), fileName.c_str());
      notification_->OnExportError(QB_E_EXPORT_COPY);
    }
  }
  nextIndex_ = i + 1;
  if (static_cast<double>(nextIndex_) >= n) active_ = false;
  return result;
}
