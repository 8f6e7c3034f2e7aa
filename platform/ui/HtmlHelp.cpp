/*
 * Resolves a help address to an existing file beside the help file and hands it to the shell's
 * "open" verb. HelpPagePath does the parsing and checking, and its empty result is how HtmlHelpW
 * learns that there is nothing to open.
 */
#include "platform/ui/HtmlHelp.h"

#include <sys/stat.h>

#include "platform/ui/ShellApi.h"
#include "platform/win32/WideChar.h"

namespace plvui {

// "C:\Help\app.chm::/html/a.htm#x" gives file "C:/Help/app.chm" and page "html/a.htm", so the path
// tested is "C:/Help/html/a.htm".
std::string HelpPagePath(const std::u16string& address) {
  std::string text = Utf16ToUtf8(address);
  std::string file = text, page = "index.htm";
  const size_t sep = text.find("::");
  if (sep != std::string::npos) {
    file = text.substr(0, sep);
    page = text.substr(sep + 2);
    while (!page.empty() && (page[0] == '/' || page[0] == '\\')) page.erase(0, 1);
    page = page.substr(0, page.find('#'));
  }
  for (char& c : file)
    if (c == '\\') c = '/';
  for (char& c : page)
    if (c == '\\') c = '/';
  const size_t slash = file.find_last_of('/');
  if (page.empty() || slash == std::string::npos) return std::string();
  // The page stays inside the Help folder.
  size_t start = 0;
  // The bound is inclusive so that a trailing slash yields a last, empty part: "a/" is refused.
  while (start <= page.size()) {
    const size_t end = std::min(page.find('/', start), page.size());
    const std::string part = page.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return std::string();
    start = end + 1;
  }
  const std::string path = file.substr(0, slash) + "/" + page;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
  return path;
}

}  // namespace plvui

HWND HtmlHelpW(HWND, const WCHAR* file, UINT command, DWORD_PTR) {
  if (command != HH_DISPLAY_TOPIC || !file) return nullptr;
  const std::string path = plvui::HelpPagePath(file);
  if (!path.empty()) ShellExecuteW(nullptr, u"open", Utf8ToUtf16(path).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return nullptr;
}
