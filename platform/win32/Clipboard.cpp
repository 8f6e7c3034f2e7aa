/*
 * Keeps one process-wide table from format numbers to global memory blocks, guarded by a mutex for
 * single accesses and by an open flag tied to a thread for a whole session. Opening claims the
 * table, setting or emptying marks it changed, and closing hands a copy of the bytes to the
 * installed desktop bridge if that mark is set. Opening, counting and testing for a format first
 * take over newer desktop data; reading a block does not.
 */
#include "platform/win32/Clipboard.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/WideChar.h"

namespace {

// The mutex guards every other field but is released between calls; open and opener carry the
// ownership that lasts from OpenClipboard to CloseClipboard.
struct Board {
  std::recursive_mutex lock;
  bool open = false;
  std::thread::id opener;
  std::map<UINT, HANDLE> data;
  std::vector<std::u16string> names;  // format 0xC000 + index
  bool changed = false;               // set or emptied since opened
};

std::atomic<plvclip::ClipboardDesktop*> gDesktop{nullptr};

Board& B() {
  // Never deleted, so threads and static destructors still running at exit find the board and its
  // mutex intact.
  static auto* board = new Board();
  return *board;
}

HGLOBAL BlockOf(const std::string& bytes) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  if (!block) return nullptr;
  if (void* p = GlobalLock(block)) {
    if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
    GlobalUnlock(block);
  }
  return block;
}

// Takes the desktop's formats when another program changed them; not while
// this process has the clipboard open elsewhere.
void PullDesktop(Board& b) {
  plvclip::ClipboardDesktop* desktop = gDesktop.load();
  if (!desktop) return;
  {
    std::lock_guard<std::recursive_mutex> guard(b.lock);
    if (b.open && b.opener != std::this_thread::get_id()) return;
  }
  plvclip::FormatBytes formats;
  // Fetch runs without the mutex, so a slow bridge does not hold up other threads that use the
  // clipboard.
  if (!desktop->Fetch(&formats)) return;
  std::lock_guard<std::recursive_mutex> guard(b.lock);
  // The old blocks die here, and with them handles that GetClipboardData gave out. The changed
  // mark is left alone, so data taken from the desktop is not by itself published back.
  for (auto& [format, block] : b.data) GlobalFree(block);
  b.data.clear();
  for (const auto& [format, bytes] : formats)
    if (format != 0)
      if (HGLOBAL block = BlockOf(bytes)) b.data[format] = block;
}

// Copies the bytes so they outlive the mutex, which the caller must hold. A block that cannot be
// locked still appears, with empty bytes.
plvclip::FormatBytes Snapshot(Board& b) {
  plvclip::FormatBytes out;
  for (const auto& [format, block] : b.data) {
    const SIZE_T size = GlobalSize(block);
    const void* p = GlobalLock(block);
    out.emplace_back(format, p ? std::string(static_cast<const char*>(p), size) : std::string());
    if (p) GlobalUnlock(block);
  }
  return out;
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
  PullDesktop(b);
  std::lock_guard<std::recursive_mutex> guard(b.lock);
  // The thread that already has the clipboard open may open it again. No count is kept, so one
  // close ends the session.
  if (b.open && b.opener != std::this_thread::get_id()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  b.open = true;
  b.opener = std::this_thread::get_id();
  b.changed = false;
  return TRUE;
}

BOOL CloseClipboard() {
  Board& b = B();
  plvclip::FormatBytes published;
  bool publish = false;
  {
    std::lock_guard<std::recursive_mutex> guard(b.lock);
    if (!RequireOpen(b)) return FALSE;
    b.open = false;
    // Without a change or a bridge the copy is skipped. The copy is made under the mutex, but
    // Publish runs after its release, so the bridge's work does not block other threads.
    publish = b.changed && gDesktop.load();
    if (publish) published = Snapshot(b);
    b.changed = false;
  }
  if (publish)
    if (plvclip::ClipboardDesktop* desktop = gDesktop.load()) desktop->Publish(published);
  return TRUE;
}

BOOL EmptyClipboard() {
  Board& b = B();
  std::lock_guard<std::recursive_mutex> guard(b.lock);
  if (!RequireOpen(b)) return FALSE;
  for (auto& [format, block] : b.data) GlobalFree(block);
  b.data.clear();
  // Set even when the table was already empty, so closing then publishes an empty list.
  b.changed = true;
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
    // Setting the same handle again must not free it, since the entry is put back below with that
    // very block.
    if (it->second != data) GlobalFree(it->second);
    b.data.erase(it);
  }
  if (data) b.data[format] = data;
  b.changed = true;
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
  PullDesktop(b);
  std::lock_guard<std::recursive_mutex> guard(b.lock);
  return b.data.count(format) ? TRUE : FALSE;
}

int CountClipboardFormats() {
  Board& b = B();
  PullDesktop(b);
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
  // A format number is 0xC000 plus the name's index: the first name gets 0xC000, the second
  // 0xC001. Names are never removed or reordered, so numbers already given out stay valid.
  for (size_t i = 0; i < b.names.size(); ++i) {
    if (WcsICmp(b.names[i].c_str(), name) == 0) return static_cast<UINT>(0xC000 + i);
  }
  // 0x4000 names use up 0xC000 to 0xFFFF.
  if (b.names.size() >= 0x4000) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  b.names.emplace_back(name);
  return static_cast<UINT>(0xC000 + b.names.size() - 1);
}

int GetClipboardFormatNameW(UINT format, LPWSTR out, int count) {
  if (!out || count <= 0) return 0;
  Board& b = B();
  std::lock_guard<std::recursive_mutex> guard(b.lock);
  // The first test also keeps the subtraction from wrapping for smaller numbers.
  if (format < 0xC000 || format - 0xC000 >= b.names.size()) {
    out[0] = 0;
    return 0;
  }
  const std::u16string& name = b.names[format - 0xC000];
  // The count includes the terminator, so a longer name is cut: with count 4, "Format" gives "For"
  // and returns 3.
  const int n = static_cast<int>(std::min<size_t>(name.size(), static_cast<size_t>(count - 1)));
  std::memcpy(out, name.data(), static_cast<size_t>(n) * sizeof(char16_t));
  out[n] = 0;
  return n;
}

namespace plvclip {
void SetClipboardDesktop(ClipboardDesktop* desktop) { gDesktop.store(desktop); }
}  // namespace plvclip
