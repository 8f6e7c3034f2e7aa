// The clipboard of this process: formats by number, data as global memory
// blocks that the clipboard owns once set. One thread at a time has it open.
// A window layer may bridge it to the desktop's clipboard (ClipboardDesktop):
// what the process puts on it is published when the clipboard closes, and
// what another program put on the desktop's replaces the process's formats
// when the clipboard is opened or asked for a format.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/win32/GlobalMemory.h"
#include "platform/win32/Types.h"
#include "platform/win32/Window.h"

constexpr UINT CF_TEXT = 1;
constexpr UINT CF_BITMAP = 2;
constexpr UINT CF_METAFILEPICT = 3;
constexpr UINT CF_DIB = 8;
constexpr UINT CF_UNICODETEXT = 13;
constexpr UINT CF_ENHMETAFILE = 14;
constexpr UINT CF_LOCALE = 16;

constexpr DWORD ERROR_CLIPBOARD_NOT_OPEN = 1418;

// FALSE (ERROR_ACCESS_DENIED) while another thread has the clipboard open.
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
// Frees every block on the clipboard; the caller must have it open.
BOOL EmptyClipboard();
// Takes over the block (freeing one held under the format before); null data
// clears the format. The caller must have the clipboard open.
HANDLE SetClipboardData(UINT format, HANDLE data);
// The block held under the format (still owned by the clipboard); null when
// none or when the clipboard is not open.
HANDLE GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);
int CountClipboardFormats();
// Registered formats are numbered from 0xC000; names compare without regard
// to case. 0 for a null or empty name.
UINT RegisterClipboardFormatW(LPCWSTR name);
// The name a registered format was registered with; 0 for other formats.
int GetClipboardFormatNameW(UINT format, LPWSTR out, int count);

namespace plvclip {

// Format number and the bytes of its block.
using FormatBytes = std::vector<std::pair<UINT, std::string>>;

class ClipboardDesktop {
 public:
  virtual ~ClipboardDesktop() = default;
  // Every format on the clipboard after the process changed it.
  virtual void Publish(const FormatBytes& formats) = 0;
  // True with the desktop's formats when another program changed the
  // desktop's clipboard since the last call; false otherwise (also on a
  // thread that cannot reach the desktop).
  virtual bool Fetch(FormatBytes* formats) = 0;
};

// Installs the bridge (null removes it); the caller keeps it alive.
void SetClipboardDesktop(ClipboardDesktop* desktop);

}  // namespace plvclip
