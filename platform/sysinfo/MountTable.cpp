/*
 * Reads the process's mount table into device, mount point and type, and tells network file system
 * types from the rest. MountTable fetches the text and ParseMountTable does the splitting, so the
 * parser can also be given text from elsewhere.
 */
#include "platform/sysinfo/MountTable.h"

#include <algorithm>
#include <iterator>

#include "platform/win32/InputFile.h"

namespace plv::sysinfo {
namespace {

std::string Unescape(const std::string& raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    // Needs a backslash and three octal digits: "\040" is 32, a space. Any other backslash is
    // copied as it stands.
    if (raw[i] == '\\' && i + 3 < raw.size() && std::all_of(raw.begin() + i + 1, raw.begin() + i + 4,
                                                              [](char c) { return c >= '0' && c <= '7'; })) {
      out += static_cast<char>(std::stoi(raw.substr(i + 1, 3), nullptr, 8));
      i += 3;
      continue;
    }
    out += raw[i];
  }
  return out;
}

}  // namespace

std::vector<MountEntry> ParseMountTable(const std::string& table) {
  std::vector<MountEntry> mounts;
  size_t start = 0;
  while (start < table.size()) {
    size_t end = table.find('\n', start);
    // The last line may lack its newline.
    if (end == std::string::npos) end = table.size();
    const std::string line = table.substr(start, end - start);
    start = end + 1;
    const size_t a = line.find(' ');
    // A missing space passes npos on to the later positions, so the one test of c below covers all
    // three.
    const size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
    const size_t c = b == std::string::npos ? b : line.find(' ', b + 1);
    if (c == std::string::npos) continue;
    mounts.push_back({Unescape(line.substr(0, a)), Unescape(line.substr(a + 1, b - a - 1)), line.substr(b + 1, c - b - 1)});
  }
  return mounts;
}

std::vector<MountEntry> MountTable() {
  std::string table;
  if (!plv::win32::ReadInputFile("/proc/self/mounts", 1 << 20, &table)) return {};
  return ParseMountTable(table);
}

bool IsNetworkFileSystem(const std::string& type) {
  static const char* const kTypes[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "coda", "9p",
                                       "davfs", "fuse.davfs2", "fuse.sshfs", "fuse.rclone", "ceph", "glusterfs",
                                       "fuse.glusterfs"};
  // The match is exact and case-sensitive.
  return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

}  // namespace plv::sysinfo
