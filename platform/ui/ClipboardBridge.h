// The process's clipboard bridged to the desktop's (QClipboard): CF_UNICODETEXT
// and CF_TEXT travel as UTF-8 "text/plain" (text from the desktop comes with
// CF_LOCALE, the input locale), CF_DIB as "image/png", and a
// registered format NAME as "application/x-plovora-NAME". Installed once by
// the window layer when the GUI starts; it works on the GUI thread only
// (elsewhere the clipboard stays the process's own).
#pragma once

#include <string>

namespace plvui {

void InstallClipboardBridge();

// A CF_DIB block (BITMAPINFOHEADER, colour table, rows) as a PNG file, and
// back; false for a block that does not hold a picture.
bool DibToPng(const std::string& dib, std::string* png);
bool PngToDib(const std::string& png, std::string* dib);

}  // namespace plvui
