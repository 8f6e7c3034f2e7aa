// plvtool cat NAME: the bytes of any nameable file on standard output.
#include <cstdio>
#include <memory>

#include "platform/win32/WideChar.h"
#include "studio/core/File.h"
#include "studio/core/FolderFile.h"
#include "tools/plvtool/Command.h"

namespace plvtool {
namespace {

// A folder (or wildcard) gives its "FOLDER:" line and then one entry a line.
int CatFolder(FolderFile& folder) {
  std::printf("FOLDER: %s\n", Utf16ToUtf8(folder.GetFolder()).c_str());
  QBReadFolder list;
  list.SetSkipDots(true);
  const HRESULT hr = list.Read(folder.GetFolder(), folder.GetPattern(), nullptr);
  if (FAILED(hr) && list.GetCount() == 0 && HRESULT_CODE(hr) != ERROR_FILE_NOT_FOUND) {
    return Fail("cannot list the folder");
  }
  for (uint32_t i = 0; i < list.GetCount(); ++i) {
    const WIN32_FIND_DATAW* e = list.GetEntry(i);
    const bool isFolder = (e->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    std::printf("%s%s\n", Utf16ToUtf8(e->cFileName).c_str(), isFolder ? "/" : "");
  }
  return 0;
}

int Cat(const Args& args) {
  if (args.size() != 1) return Fail("usage: plvtool cat NAME");
  const std::u16string name = Utf8ToUtf16(args[0]);
  std::unique_ptr<File> file(File::Open(name.c_str(), FILE_MODE_READONLY));
  if (!file || file->Status() != 0) return Fail("cannot open " + args[0]);
  if (auto* folder = dynamic_cast<FolderFile*>(file.get())) return CatFolder(*folder);
  char buffer[65536];
  for (;;) {
    const int32_t n = file->Read(buffer, sizeof(buffer));
    // Memory-like files answer -1 at their end; that ends the copy too.
    if (n <= 0) break;
    if (std::fwrite(buffer, 1, static_cast<size_t>(n), stdout) != static_cast<size_t>(n)) {
      return Fail("cannot write to standard output");
    }
  }
  if (std::fflush(stdout) != 0) return Fail("cannot write to standard output");
  return 0;
}

PLV_COMMAND("cat", "NAME", Cat);

}  // namespace
}  // namespace plvtool
