// The process's clipboard bridged to QClipboard: what the process puts there
// the desktop sees as text/plain, image/png (read by pngcheck) and the
// program's own types; what another program puts on the desktop's arrives as
// the process's formats.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <cstring>
#include <fstream>
#include <string>

#include "../../common/RunProgram.h"
#include "../../common/TempFolder.h"
#include "platform/ui/ClipboardBridge.h"
#include "platform/win32/Clipboard.h"
#include "platform/win32/KeyboardLayout.h"
#include "tests/platform/ui/UiFixture.h"

namespace {

void Put(UINT format, const std::string& bytes) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
  GlobalUnlock(block);
  ASSERT_TRUE(SetClipboardData(format, block));
}

std::string Get(UINT format) {
  HGLOBAL block = GetClipboardData(format);
  if (!block) return {};
  std::string out(static_cast<const char*>(GlobalLock(block)), GlobalSize(block));
  GlobalUnlock(block);
  return out;
}

// A 3 x 2 bottom-up 24-bit DIB: red, green, blue over white, black, grey.
std::string Dib() {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = 3;
  h.biHeight = 2;
  h.biPlanes = 1;
  h.biBitCount = 24;
  std::string out(reinterpret_cast<const char*>(&h), sizeof h);
  const unsigned char rows[2][12] = {{255, 255, 255, 0, 0, 0, 128, 128, 128, 0, 0, 0},
                                     {0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0}};
  for (const auto& r : rows) out.append(reinterpret_cast<const char*>(r), 12);
  return out;
}

TEST(ClipboardBridge, TheDesktopSeesTextPicturesAndOwnFormats) {
  uitest::EnsureApp();
  plvui::InstallClipboardBridge();
  plvtest::TempFolder folder("clipboard-bridge");
  const UINT own = RegisterClipboardFormatW(u"QBTavishTray");
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  static const char16_t kText[] = u"K\u00F6l";
  Put(CF_UNICODETEXT, std::string(reinterpret_cast<const char*>(kText), sizeof kText));
  Put(own, "<set/>");
  Put(CF_DIB, Dib());
  CloseClipboard();
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->text(), QString::fromUtf8("K\xC3\xB6l"));
  EXPECT_EQ(data->data("application/x-plovora-QBTavishTray"), QByteArray("<set/>"));
  const QByteArray png = data->data("image/png");
  const std::string file = (folder.path() / "clip.png").string();
  std::ofstream(file, std::ios::binary).write(png.constData(), png.size());
  EXPECT_EQ(plvtest::RunProgram({"pngcheck", "-q", file}), 0);
  const std::string pixels = (folder.path() / "pixels.txt").string();
  ASSERT_EQ(plvtest::RunProgram({"convert", file, "-depth", "8", "rgb:-"}, pixels), 0);
  EXPECT_EQ(plvtest::ReadWholeFile(pixels), std::string("\xFF\0\0\0\xFF\0\0\0\xFF\xFF\xFF\xFF\0\0\0\x80\x80\x80", 18));
  // Our own change does not come back as another program's.
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_TRUE(IsClipboardFormatAvailable(own));
  CloseClipboard();
}

TEST(ClipboardBridge, TextAnotherProgramPutsArrivesInBothTextFormats) {
  uitest::EnsureApp();
  plvui::InstallClipboardBridge();
  QGuiApplication::clipboard()->setText(QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e"));
  ASSERT_TRUE(OpenClipboard(nullptr));
  const std::string wide = Get(CF_UNICODETEXT), narrow = Get(CF_TEXT), locale = Get(CF_LOCALE);
  CloseClipboard();
  EXPECT_EQ(wide, std::string("G\0r\0\xFC\0\xDF\0" "e\0\0\0", 12));
  // Tagged with the input locale, as readers that need one (the title editor's paste) require.
  const uint32_t keyboard = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GetKeyboardLayout(0)) & 0xFFFF);
  EXPECT_EQ(locale, std::string(reinterpret_cast<const char*>(&keyboard), 4));
  EXPECT_EQ(narrow, std::string("Gr\xC3\xBC\xC3\x9F" "e\0", 8));
  EXPECT_FALSE(IsClipboardFormatAvailable(RegisterClipboardFormatW(u"QBTavishTray")));
}

}  // namespace
