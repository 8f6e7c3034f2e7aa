// A file that replaces its target whole: written as a temporary file beside
// the target (same folder, so the rename never crosses file systems), flushed
// and renamed over the target at Commit. Until then the old file stays whole;
// an object destroyed without Commit removes its temporary file.
//
// A temporary is named "<target>.plvtmp-N" (N of 0 to 15, the first one no
// live writer holds) and keeps an exclusive lock for as long as its writer
// lives. A writer killed mid-save leaves its temporary behind unlocked: the
// next Open for the same target takes it over or removes it, and never
// touches one that a live writer holds. No folder is listed for this, so a
// save costs the same in a folder of any size. Sixteen saves of one target
// at once are the most (EBUSY beyond).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace plv::win32 {

class ReplacementFile {
 public:
  ReplacementFile() = default;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile() { Discard(); }

  // Creates the temporary file with `mode` (less the umask), clearing what
  // killed writers of the same target left; false with errno set when it
  // cannot.
  bool Open(const std::string& target, mode_t mode = 0666);
  // The temporary's descriptor (write to it), -1 when none.
  int Descriptor() const { return m_fd; }
  const std::string& TemporaryPath() const { return m_temporary; }
  // Writes all bytes; false on a failed write.
  bool Write(const void* data, size_t size);
  // Flushes the temporary and renames it over the target (the folder entry
  // is flushed too); false, with the target untouched, on any failure.
  bool Commit();
  // Drops the temporary; the target is untouched.
  void Discard();
  // For a caller that renamed the temporary over the target itself: closes
  // it and removes nothing.
  void Detach();

 private:
  std::string m_target;
  std::string m_temporary;
  int m_fd = -1;
};

// Writes `size` bytes over the target through a ReplacementFile.
bool ReplaceFileContents(const std::string& target, const void* data, size_t size, mode_t mode = 0666);

// Removes the stale temporaries of `target` (those no live writer holds).
void RemoveStaleTemporaries(const std::string& target);

}  // namespace plv::win32
