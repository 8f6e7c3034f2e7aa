#include "platform/win32/Clipboard.h"

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/WideChar.h"

namespace {

struct Board {
  std::recursive_mutex lock;
  bool open = false;
  std::thread::id opener;
  std::map<UINT, HANDLE> data;
  std::vector<std::u16string> names;  // format 0xC000 + index
};

Board& B() {
  static auto* board = new Board();
  return *board;
}

bool OpenedHere(Board& b) { return b.open && b.opener == std::this_thread::get_id(); }

// The calling thread must have the clipboard open.
bool RequireOpen(Board& b) {
  if (OpenedHere(b)) return true;
  SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
  return false;
}

}  // namespace

BOOL OpenClipboard(HWND) {
  Board& b = B();
  std::lock_guard<std::recursive_mutex> guard(b.lock);
  if (b.open && b.opener != std::this_thread::get_id()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  b.open = true;
  b.opener = std::this_thread::get_id();
  return TRUE;
}

BOOL CloseClipboard() {
  Board& b = B();
  std::lock_guard<std::recursive_mutex> guard(b.lock);
  if (!RequireOpen(b)) return FALSE;
  b.open = false;
  return TRUE;
}

BOOL EmptyClipboard() {
  Board& b = B();
  std::lock_guard<std::recursive_mutex> guard(b.lock);
  if (!RequireOpen(b)) return FALSE;
  for (auto& [format, block] : b.data) GlobalFree(block);
  b.data.clear();
  return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
  Board& b = B();
  std::lock_guard<std::recursive_mutex> guard(b.lock);
  if (!RequireOpen(b)) return nullptr;
  if (format == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto it = b.data.find(format);
  if (it != b.data.end()) {
    if (it->second != data) GlobalFree(it->second);
    b.data.erase(it);
  }
  if (data) b.data[format] = data;
  return data;
}

HANDLE GetClipboardData(UINT format) {
  Board& b = B();
  std::lock_guard<std::recursive_mutex> guard(b.lock);
  if (!RequireOpen(b)) return nullptr;
  auto it = b.data.find(format);
  return it == b.data.end() ? nullptr : it->second;
}

BOOL IsClipboardFormatAvailable(UINT format) {
  Board& b = B();
  std::lock_guard<std::recursive_mutex> guard(b.lock);
  return b.data.count(format) ? TRUE : FALSE;
}

int CountClipboardFormats() {
  Board& b = B();
  std::lock_guard<std::recursive_mutex> guard(b.lock);
  return static_cast<int>(b.data.size());
}

UINT RegisterClipboardFormatW(LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Board& b = B();
  std::lock_guard<std::recursive_mutex> guard(b.lock);
  for (size_t i = 0; i < b.names.size(); ++i) {
    if (WcsICmp(b.names[i].c_str(), name) == 0) return static_cast<UINT>(0xC000 + i);
  }
  if (b.names.size() >= 0x4000) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  b.names.emplace_back(name);
  return static_cast<UINT>(0xC000 + b.names.size() - 1);
}
