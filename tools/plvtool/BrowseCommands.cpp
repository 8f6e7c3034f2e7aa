// plvtool browse PATH [--filter '.jpg;.png;']: the file browser's listing of
// a folder ("My Computer": the mounted file systems; "Network Neighborhood":
// the network file systems mounted here; "roots": the standard roots),
// folders first, then files by type. One item a line: "folder" or
// "file", a tab, the display name, and for files a tab and the size text.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/win32/ResultCodes.h"
#include "platform/win32/WideChar.h"
#include "studio/app/ShellNamespace.h"
#include "tools/plvtool/Command.h"

namespace plvtool {
namespace {

int Browse(const Args& args) {
  if (args.size() != 1 && !(args.size() == 3 && args[1] == "--filter")) {
    return Fail("usage: plvtool browse PATH [--filter '.jpg;.png;']");
  }
  ShellInit(2, nullptr);
  const std::u16string filter = args.size() == 3 ? Utf8ToUtf16(args[2]) : std::u16string();
  std::vector<ShellItemInfo> items;
  HRESULT hr = S_OK;
  if (args[0] == "roots") {
    hr = ShellAddStandardRoots(&items, SHELL_FILL_NAME | SHELL_FILL_PATH);
  } else {
    const std::u16string path = Utf8ToUtf16(args[0]);
    hr = ShellEnumFolderByName(path.c_str(), 1, SHELL_LIST_FOLDERS | SHELL_LIST_FILES,
                               SHELL_FILL_NAME | SHELL_FILL_PATH | SHELL_FILL_INFO, &items,
                               filter.empty() ? nullptr : filter.c_str());
  }
  for (ShellItemInfo& item : items) {
    if (item.IsFolder()) {
      std::printf("folder\t%s\n", Utf16ToUtf8(item.displayName).c_str());
    } else {
      item.FormatSize();
      std::printf("file\t%s\t%s\n", Utf16ToUtf8(item.displayName).c_str(), Utf16ToUtf8(item.sizeText).c_str());
    }
  }
  ShellTeardown();
  if (FAILED(hr)) return Fail("cannot list " + args[0] + ": " + Hex(hr));
  return 0;
}

PLV_COMMAND("browse", "PATH [--filter '.jpg;.png;']", Browse);

}  // namespace
}  // namespace plvtool
