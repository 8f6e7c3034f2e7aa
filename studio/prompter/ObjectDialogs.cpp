// The object dialogs of the context menus without object servers: Paste
// Special offers the clipboard's pictures and saves the chosen one as a new
// PNG file (a pasted picture becomes a still-picture content); Insert Object
// offers an object from a file only, which is then added as a dropped file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/ui/ClipboardBridge.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/UserMenus.h"
#include "platform/win32/Clipboard.h"
#include "platform/win32/WideChar.h"
#include "studio/prompter/TeleprompterWindow.h"

namespace Quelbrook {
namespace {

constexpr UINT kPictureChoice = 1;

// A new file "Pasted picture[ N].png" in the temporary folder, made exclusively.
std::string NewPictureFile(const std::string& bytes) {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (ec) return {};
  for (int n = 0; n < 1000; ++n) {
    const std::string name = n ? "Pasted picture " + std::to_string(n) + ".png" : "Pasted picture.png";
    const std::string path = (folder / name).string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return {};
    }
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    if (ok) return path;
    ::unlink(path.c_str());
    return {};
  }
  return {};
}

}  // namespace

bool CQBTPDirWnd::PasteSpecialDialog(std::u16string* picture) {
  if (!IsClipboardFormatAvailable(CF_DIB)) return false;
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, kPictureChoice, u"Device Independent Bitmap");
  POINT at{0, 0};
  ::ClientToScreen(m_hWnd, &at);
  const UINT chosen = plvui::GetDialogService()->ChooseMenuItem(menu, m_hWnd, at);
  DestroyMenu(menu);
  if (chosen != kPictureChoice || !OpenClipboard(m_hWnd)) return false;
  std::string dib;
  if (HGLOBAL block = GetClipboardData(CF_DIB)) {
    if (const void* p = GlobalLock(block)) {
      dib.assign(static_cast<const char*>(p), GlobalSize(block));
      GlobalUnlock(block);
    }
  }
  CloseClipboard();
  std::string png;
  if (!plvui::DibToPng(dib, &png)) return false;
  const std::string path = NewPictureFile(png);
  if (path.empty()) return false;
  *picture = Utf8ToUtf16(path);
  return true;
}

bool CQBTPDirWnd::InsertObjectDialog(std::u16string* path) {
  plvui::FileRequest request;
  request.owner = m_hWnd;
  request.title = u"Insert Object";
  request.filters = {{u"All files (*.*)", u"*.*"}};
  request.flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
  int index = 1;
  std::u16string chosen;
  if (!plvui::GetDialogService()->ChooseFile(request, &chosen, &index) || chosen.empty()) return false;
  *path = chosen;
  return true;
}

}  // namespace Quelbrook
