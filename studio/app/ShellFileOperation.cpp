/*
 * Carries out shell-style move, copy, delete and rename requests with std::filesystem, asking and
 * reporting through the dialog service. ShellFileOperation decodes the path lists and builds one
 * Operation, whose Run checks the sources, pairs them with targets and hands them to Rename,
 * Transfer or Delete. Transfer settles collisions and calls CopyInto or MoveItem, which come back
 * to Transfer for entries that collide inside merged folders. A nonzero result ends the run and
 * leaves earlier items done; the aborted flag tells a user's refusal from a failure.
 */
#include "studio/app/ShellFileOperation.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/ui/DialogService.h"
#include "platform/win32/Files.h"
#include "platform/win32/LocalTime.h"
#include "platform/win32/WideChar.h"

namespace fs = std::filesystem;

namespace {

// The list is a run of terminated strings closed by an empty one: "a\0b\0\0" gives "a" and "b".
// The caller must supply that final terminator, since the loop has no other bound. A null list
// reads as empty.
std::vector<std::u16string> ReadList(const void* list, bool wide) {
  std::vector<std::u16string> paths;
  if (!list) return paths;
  if (wide) {
    for (const char16_t* p = static_cast<const char16_t*>(list); *p; p += std::char_traits<char16_t>::length(p) + 1)
      paths.emplace_back(p);
  } else {
    for (const char* p = static_cast<const char*>(list); *p; p += std::char_traits<char>::length(p) + 1)
      paths.push_back(Utf8ToUtf16(p));
  }
  return paths;
}

// Normalising is by text only: "a/../b" becomes "b" without looking at the disk.
fs::path PathOf(const std::u16string& path) { return fs::path(Utf16ToUtf8(path)).lexically_normal(); }
std::u16string Text(const fs::path& path) { return Utf8ToUtf16(path.string()); }
std::u16string NameText(const fs::path& path) { return Utf8ToUtf16(path.filename().string()); }

// Looks at the link itself, so a link whose target is gone still counts as existing. A status that
// cannot be read counts as not existing.
bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

// A link to a folder is not a folder here, so links are copied, moved and deleted as links and
// their targets are not walked.
bool IsFolder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(fs::symlink_status(path, error));
}

// True when `inner` is `outer` or lies below it, links resolved.
bool Within(const fs::path& inner, const fs::path& outer) {
  std::error_code error;
  // The weak form also accepts a path whose last parts do not exist yet, as a copy target often
  // does not.
  const fs::path a = fs::weakly_canonical(inner, error);
  if (error) return false;
  const fs::path b = fs::weakly_canonical(outer, error);
  if (error) return false;
  auto i = a.begin();
  // Compares whole path components, not characters: "/a/b/c" lies within "/a/b", but "/a/bc" does
  // not. An empty component, left by a trailing slash, is skipped.
  for (auto j = b.begin(); j != b.end(); ++j, ++i) {
    if (j->empty()) continue;
    if (i == a.end() || *i != *j) return false;
  }
  return true;
}

// Compares the identity of the files rather than the text of the paths, so two spellings or two
// hard links of one file are the same item.
bool SameItem(const fs::path& a, const fs::path& b) {
  std::error_code error;
  return Exists(a) && Exists(b) && fs::equivalent(a, b, error);
}

// "name (2).ext", "name (3).ext" ... the first that does not exist.
fs::path FreeName(const fs::path& path) {
  const fs::path folder = path.parent_path();
  // A folder's name is kept whole, because a dot in it starts no extension: "v1.5" becomes "v1.5
  // (2)", not "v1 (2).5".
  const std::string stem = IsFolder(path) ? path.filename().string() : path.stem().string();
  const std::string extension = IsFolder(path) ? std::string() : path.extension().string();
  for (int n = 2;; ++n) {
    fs::path candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension);
    if (!Exists(candidate)) return candidate;
  }
}

// Holds the window, the operation code and the flags for one request, so the recursive helpers
// need only pass paths. Its int methods return 0 to go on and a nonzero code to stop; Fail shows
// the message box at the point of failure, so callers just pass the code up.
class Operation {
 public:
  Operation(HWND window, UINT operation, uint32_t flags) : window_(window), operation_(operation), flags_(flags) {}

  int Run(const std::vector<std::u16string>& sources, const std::vector<std::u16string>& targets);
  bool Aborted() const { return aborted_; }

 private:
  int Fail(int error, const fs::path& item, const std::u16string& reason);
  int FailCode(int error, const fs::path& item) {
    return Fail(error, item, Utf8ToUtf16(std::error_code(error, std::system_category()).message()));
  }
  // Translates the errno value to a Win32 code for the caller but shows the system's own text to
  // the user.
  int FailFs(const std::error_code& code, const fs::path& item) {
    return Fail(static_cast<int>(Win32ErrorFromErrno(code.value())), item,
                Utf8ToUtf16(code.message()));
  }
  // IDYES, IDNO or IDCANCEL (the last sets the aborted flag).
  int Ask(const std::u16string& text, const std::u16string& caption, UINT type);
  int Transfer(const fs::path& from, fs::path to);
  int CopyInto(const fs::path& from, const fs::path& to, bool replace);
  int CopyFileReplacing(const fs::path& from, const fs::path& to, bool replace);
  int MoveItem(const fs::path& from, const fs::path& to, bool replace);
  int Delete(const std::vector<fs::path>& items);
  int Trash(const fs::path& item);
  int Rename(const fs::path& from, const fs::path& to);
  const char16_t* Verb() const;

  HWND window_;
  UINT operation_;
  uint32_t flags_;
  // Set when the user cancels or refuses a whole operation. Answering No to one replacement does
  // not set it.
  bool aborted_ = false;
};

const char16_t* Operation::Verb() const {
  switch (operation_) {
    case FO_MOVE: return u"move";
    case FO_COPY: return u"copy";
    case FO_DELETE: return u"delete";
    default: return u"rename";
  }
}

int Operation::Fail(int error, const fs::path& item, const std::u16string& reason) {
  if (!(flags_ & FOF_NOERRORUI)) {
    static const char16_t* const kCaptions[] = {u"Error Moving File or Folder", u"Error Copying File or Folder",
                                                u"Error Deleting File or Folder", u"Error Renaming File or Folder"};
    const std::u16string text = u"Cannot " + std::u16string(Verb()) + u" " + NameText(item) + u": " + reason;
    // The captions are in the order of the operation codes, which start at FO_MOVE = 1;
    // ShellFileOperation has already refused codes outside that range.
    plvui::GetDialogService()->MessageBox(window_, text, kCaptions[operation_ - 1], MB_OK | MB_ICONERROR);
  }
  return error;
}

int Operation::Ask(const std::u16string& text, const std::u16string& caption, UINT type) {
  const int answer = plvui::GetDialogService()->MessageBox(window_, text, caption, type);
  // An answer other than Yes or No, such as a closed box, counts as cancel.
  if (answer == IDYES || answer == IDNO) return answer;
  aborted_ = true;
  return IDCANCEL;
}

int Operation::Run(const std::vector<std::u16string>& sources, const std::vector<std::u16string>& targets) {
  if (sources.empty()) return static_cast<int>(ERROR_INVALID_PARAMETER);
  std::vector<fs::path> from;
  for (const std::u16string& s : sources) {
    const fs::path p = PathOf(s);
    // All sources are checked before anything is changed, so one missing path stops the request
    // with the disk untouched.
    if (!Exists(p)) return Fail(static_cast<int>(ERROR_FILE_NOT_FOUND), p, u"The file or folder cannot be found.");
    from.push_back(p);
  }
  // Deleting takes no targets, so it leaves before the target checks.
  if (operation_ == FO_DELETE) return Delete(from);
  if (targets.empty()) return static_cast<int>(ERROR_INVALID_PARAMETER);
  // A rename pairs sources and targets one to one even without the multiple-destination flag.
  const bool perSource = operation_ == FO_RENAME || (flags_ & FOF_MULTIDESTFILES);
  if (perSource && targets.size() != sources.size()) return static_cast<int>(ERROR_INVALID_PARAMETER);
  if (!perSource && targets.size() != 1) return static_cast<int>(ERROR_INVALID_PARAMETER);
  std::vector<fs::path> to;
  if (perSource) {
    for (size_t i = 0; i < targets.size(); ++i) {
      fs::path t = PathOf(targets[i]);
      // A bare new name stays in the source's folder: "/a/x.txt" renamed to "y.txt" becomes
      // "/a/y.txt".
      if (operation_ == FO_RENAME && !t.has_parent_path()) t = from[i].parent_path() / t;
      to.push_back(t);
    }
  } else {
    // One target: a folder receives every source; a single source onto a
    // path that is no folder takes that name.
    const fs::path target = PathOf(targets[0]);
    std::error_code error;
    const bool folder = fs::is_directory(target, error);
    if (!folder && from.size() > 1) {
      if (!(flags_ & (FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR)) &&
          Ask(u"The folder '" + Text(target) + u"' does not exist.\n\nDo you want to create it?",
              u"Confirm Folder Create", MB_YESNO | MB_ICONQUESTION) != IDYES) {
        // Ask sets the flag only for a cancel; a No refuses the whole operation here as well, so
        // it is set by hand.
        aborted_ = true;
        return kShellOperationCancelled;
      }
      fs::create_directories(target, error);
      if (error) return FailFs(error, target);
    }
    // With "/d" as an existing folder, "/a/x" goes to "/d/x"; if "/d" is no folder and "/a/x" is
    // the lone source, the item itself becomes "/d".
    for (const fs::path& f : from) to.push_back(folder || from.size() > 1 ? target / f.filename() : target);
  }
  for (size_t i = 0; i < from.size(); ++i) {
    const int result = operation_ == FO_RENAME ? Rename(from[i], to[i]) : Transfer(from[i], to[i]);
    if (result) return result;
  }
  return 0;
}

int Operation::Rename(const fs::path& from, const fs::path& to) {
  // The check is needed because fs::rename replaces an existing file without asking. The same item
  // under another spelling is let through, which allows a change of case on a file system that
  // ignores case.
  if (Exists(to) && !SameItem(from, to))
    return Fail(static_cast<int>(ERROR_ALREADY_EXISTS), from, u"A file or folder with the name you specified already exists.");
  std::error_code error;
  fs::rename(from, to, error);
  return error ? FailFs(error, from) : 0;
}

// Copies or moves one item to `to`, confirming a replacement.
int Operation::Transfer(const fs::path& from, fs::path to) {
  // A folder copied into itself would keep meeting its own copy. The exception is copying a folder
  // onto itself with renaming on collision, where FreeName below puts the copy beside it.
  if (IsFolder(from) && Within(to, from) && !(SameItem(from, to) && operation_ == FO_COPY && (flags_ & FOF_RENAMEONCOLLISION)))
    return Fail(static_cast<int>(ERROR_INVALID_PARAMETER), from,
                u"The destination folder is the same as the source folder or lies inside it.");
  // A missing parent folder is refused here, not created.
  if (!IsFolder(to.parent_path()))
    return Fail(static_cast<int>(ERROR_PATH_NOT_FOUND), from, u"The destination folder does not exist.");
  bool replace = false;
  if (Exists(to)) {
    const bool same = SameItem(from, to);
    if (same && !(operation_ == FO_COPY && (flags_ & FOF_RENAMEONCOLLISION)))
      return Fail(static_cast<int>(ERROR_INVALID_PARAMETER), from,
                  u"The source and destination file names are the same.");
    // Renaming on collision replaces nothing, so it needs no question, and a file may then meet a
    // folder of the same name.
    if (flags_ & FOF_RENAMEONCOLLISION) {
      to = FreeName(to);
    } else {
      if (IsFolder(from) != IsFolder(to))
        return Fail(static_cast<int>(ERROR_ALREADY_EXISTS), from,
                    u"A file and a folder of the same name cannot replace each other.");
      if (!(flags_ & FOF_NOCONFIRMATION)) {
        const bool folder = IsFolder(to);
        const std::u16string text =
            folder ? u"This folder already contains a folder named '" + NameText(to) +
                         u"'.\n\nIf the files in the existing folder have the same name as files in the folder you "
                         u"are moving or copying, they will be replaced. Do you still want to move or copy the folder?"
                   : u"This folder already contains a file named '" + NameText(to) +
                         u"'.\n\nWould you like to replace the existing file?";
        const int answer = Ask(text, folder ? u"Confirm Folder Replace" : u"Confirm File Replace",
                               MB_YESNOCANCEL | MB_ICONWARNING);
        if (answer == IDCANCEL) return kShellOperationCancelled;
        // No skips just this item: the 0 lets Run, or the folder merge that called, go on with the
        // next one.
        if (answer == IDNO) return 0;
      }
      // Reached after a Yes, or without a question when confirmations are turned off.
      replace = true;
    }
  }
  if (operation_ == FO_COPY) return CopyInto(from, to, replace);
  return MoveItem(from, to, replace);
}

// A file is written beside its target first and then put in its place, so a
// failed copy leaves the old file as it was.
int Operation::CopyFileReplacing(const fs::path& from, const fs::path& to, bool replace) {
  std::error_code error;
  if (!replace) {
    // A link is copied as a link. No overwrite option is given, so a file that has appeared at the
    // target since the check makes the copy fail.
    fs::copy(from, to, fs::copy_options::copy_symlinks, error);
    return error ? FailFs(error, from) : 0;
  }
  fs::path temporary;
  // Tries ".report.txt.part0", then "part1" and so on until a name is free. The temporary file
  // lies in the target's own folder so that the rename below stays on one file system and replaces
  // the old file in one step.
  for (int n = 0;; ++n) {
    std::string name(".");
    name += to.filename().string();
    name += ".part";
    name += std::to_string(n);
    temporary = to.parent_path() / name;
    if (!Exists(temporary)) break;
  }
  fs::copy(from, temporary, fs::copy_options::copy_symlinks, error);
  if (!error) fs::rename(temporary, to, error);
  if (error) {
    std::error_code ignored;
    // Uses its own error code so that the clean-up does not overwrite the one to be reported.
    fs::remove(temporary, ignored);
    return FailFs(error, from);
  }
  return 0;
}

int Operation::CopyInto(const fs::path& from, const fs::path& to, bool replace) {
  if (!IsFolder(from)) return CopyFileReplacing(from, to, replace);
  std::error_code error;
  if (!Exists(to)) {
    // Passing `from` gives the new folder the attributes of the source folder.
    fs::create_directory(to, from, error);
    if (error) return FailFs(error, to);
  }
  // Entries of a merged folder are confirmed one by one.
  std::vector<fs::path> entries;
  // The listing is finished before the first copy, so changes made by the copying cannot disturb
  // the iteration.
  for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error)) entries.push_back(it->path());
  if (error) return FailFs(error, from);
  for (const fs::path& entry : entries) {
    const fs::path target = to / entry.filename();
    int result = 0;
    // An entry that collides goes through Transfer for its checks and question; a new one is
    // copied directly.
    if (Exists(target)) {
      result = Transfer(entry, target);
    } else {
      result = CopyInto(entry, target, false);
    }
    if (result) return result;
  }
  return 0;
}

int Operation::MoveItem(const fs::path& from, const fs::path& to, bool replace) {
  std::error_code error;
  // Renaming cannot join two folders that both hold entries, so an existing target folder is
  // filled entry by entry.
  if (IsFolder(from) && Exists(to)) {
    // A folder onto a folder merges, entry by entry.
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error)) entries.push_back(it->path());
    if (error) return FailFs(error, from);
    for (const fs::path& entry : entries) {
      const fs::path target = to / entry.filename();
      const int result = Exists(target) ? Transfer(entry, target) : MoveItem(entry, target, false);
      if (result) return result;
    }
    // Entries the user declined to replace are still in the source, so the folder is removed only
    // once it is empty.
    if (fs::is_empty(from, error)) fs::remove(from, error);
    return 0;
  }
  // fs::rename would replace an existing file silently, so a target that nobody confirmed is
  // refused first.
  if (!replace && Exists(to)) return Fail(static_cast<int>(ERROR_ALREADY_EXISTS), from, u"The target already exists.");
  fs::rename(from, to, error);
  if (!error) return 0;
  // Only a move between file systems falls back to copying; other errors are reported as they are.
  if (error != std::errc::cross_device_link) return FailFs(error, from);
  // Another file system: copy, then remove the source once the copy is whole.
  const int copied = CopyInto(from, to, replace);
  if (copied) return copied;
  // A folder gets here only if its target did not exist, so no entry can have been declined and
  // the source may go as a whole.
  fs::remove_all(from, error);
  return error ? FailFs(error, from) : 0;
}

int Operation::Delete(const std::vector<fs::path>& items) {
  // The undo flag selects the trash, and it also changes the wording of the question.
  const bool trash = (flags_ & FOF_ALLOWUNDO) != 0;
  if (!(flags_ & FOF_NOCONFIRMATION)) {
    const std::u16string what =
        items.size() == 1 ? u"'" + NameText(items[0]) + u"'" : u"these " + Utf8ToUtf16(std::to_string(items.size())) + u" items";
    const std::u16string text = trash ? u"Are you sure you want to move " + what + u" to the Trash?"
                                      : u"Are you sure you want to delete " + what + u" permanently?";
    const std::u16string caption = items.size() == 1 ? (IsFolder(items[0]) ? u"Confirm Folder Delete" : u"Confirm File Delete")
                                                     : u"Confirm Multiple File Delete";
    if (Ask(text, caption, MB_YESNO | MB_ICONWARNING) != IDYES) {
      // No refuses the deletion just as cancel does, but Ask sets the flag only for cancel.
      aborted_ = true;
      return kShellOperationCancelled;
    }
  }
  for (const fs::path& item : items) {
    std::error_code error;
    if (trash) {
      const int result = Trash(item);
      if (result) return result;
      continue;
    }
    // Removes folders with their contents, and links without their targets. An item already gone
    // is no error, so listing "/a" and then "/a/b" works.
    fs::remove_all(item, error);
    if (error) return FailFs(error, item);
  }
  return 0;
}

std::string TrashUrlPath(const fs::path& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Works on the bytes of the path, so each byte of a multi-byte character gets its own escape: a
  // space becomes "%20" and a UTF-8 "é" becomes "%C3%A9". The unsigned type keeps bytes above 127
  // valid for isalnum and for the table index.
  for (unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The home trash of the XDG trash rules: files/NAME and its info/NAME.trashinfo
// record, the record made first and exclusively so names never collide. An
// item on another file system is not moved (and never deleted instead).
int Operation::Trash(const fs::path& item) {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  fs::path trash;
  // A relative XDG_DATA_HOME is ignored and HOME is used instead; with neither usable, the item
  // stays where it is and the call fails.
  if (dataHome && *dataHome == '/') trash = fs::path(dataHome) / "Trash";
  else if (home && *home) trash = fs::path(home) / ".local/share/Trash";
  else return FailCode(static_cast<int>(ERROR_PATH_NOT_FOUND), item);
  std::error_code error;
  fs::create_directories(trash / "files", error);
  if (!error) fs::create_directories(trash / "info", error);
  if (error) return FailFs(error, item);
  std::error_code absoluteError;
  // The record needs the full path, because a relative one would lose its meaning once the current
  // folder changes.
  const fs::path absolute = fs::absolute(item, absoluteError);
  const std::string stem = item.filename().string();
  for (int n = 1; n < 10000; ++n) {
    // A second "notes.txt" is stored as "notes.txt.2", with the record "notes.txt.2.trashinfo".
    const std::string name = n == 1 ? stem : stem + "." + std::to_string(n);
    const fs::path info = trash / "info" / (name + ".trashinfo");
    // The "x" mode fails if the record exists, so testing and claiming the name are one step even
    // when another program uses the trash at the same time.
    std::FILE* file = std::fopen(info.c_str(), "wx");
    if (!file) {
      if (errno == EEXIST) continue;
      return FailCode(static_cast<int>(Win32ErrorFromErrno(errno)), item);
    }
    std::tm local{};
    char date[32] = {};
    if (LocalTimeOf(std::time(nullptr), &local)) std::strftime(date, sizeof(date), "%Y-%m-%dT%H:%M:%S", &local);
    const std::string record = "[Trash Info]\nPath=" + TrashUrlPath(absolute) + "\nDeletionDate=" + date + "\n";
    const bool written = std::fwrite(record.data(), 1, record.size(), file) == record.size();
    // Buffered data may reach the disk only on closing, so a full disk can show up here rather
    // than in fwrite.
    const bool closed = std::fclose(file) == 0;
    const fs::path stored = trash / "files" / name;
    // The item moves only after its record is complete, and only if no stray file holds the stored
    // name, since the rename would replace it.
    if (written && closed && !Exists(stored)) fs::rename(item, stored, error);
    else if (!error) error = std::make_error_code(std::errc::io_error);
    if (error) {
      std::error_code ignored;
      // The move did not happen, so the record is taken back; otherwise the trash would list an
      // item it does not hold.
      fs::remove(info, ignored);
      return FailFs(error, item);
    }
    return 0;
  }
  return FailCode(static_cast<int>(ERROR_ALREADY_EXISTS), item);
}

}  // namespace

int ShellFileOperation(HWND window, UINT operation, const void* source, const void* target, uint32_t flags,
                       uint32_t listKinds, BOOL* aborted) {
  // Set before the first return, so the caller finds a defined value even when the operation code
  // is refused.
  if (aborted) *aborted = FALSE;
  if (operation < FO_MOVE || operation > FO_RENAME) return static_cast<int>(ERROR_INVALID_PARAMETER);
  // Both forms read the lists in their own kind; text is UTF-8 in the narrow form.
  const std::vector<std::u16string> sources = ReadList(source, (listKinds & SHELL_LIST_SOURCE_WIDE) != 0);
  // The target list has its own width bit, so one call may mix a wide and a narrow list.
  const std::vector<std::u16string> targets = ReadList(target, (listKinds & SHELL_LIST_TARGET_WIDE) != 0);
  Operation run(window, operation, flags);
  const int result = run.Run(sources, targets);
  if (aborted) *aborted = run.Aborted() ? TRUE : FALSE;
  return result;
}
