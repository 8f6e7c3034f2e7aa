// The editor's clipboard text reader on blocks as other programs leave them:
// no locale, short blocks, no terminator, ANSI text in the locale's page.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "platform/win32/Clipboard.h"
#include "titleengine/editor/TextImport.h"

namespace {

using CGTextImport::ClipBlock;

// The block borrows the string's bytes, so the string must outlive it. The length comes from the
// string, so embedded NULs count.
ClipBlock Block(const std::string& bytes) {
  return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

TEST(ClipboardText, BlocksReadInsideTheirBounds) {
  // The explicit length keeps the zero bytes, which would otherwise end the literal. Read low byte
  // first, 0x11 + 0x04 * 256 is 1041.
  const std::string ja("\x11\x04\0\0", 4);  // 1041
  const std::string de("\x07\x04\0\0", 4);                                  // 1031
  struct Case {
    const char* what;
    ClipBlock locale, unicode, ansi;
    bool ok;
    std::u16string text;
  };
  // The first string has a unit after its NUL that must not be read. The second ends in half a
  // unit, the single byte of "c", which must be dropped.
  const std::string wide("A\0b\0\0\0z\0", 8), unterminated("A\0b\0c", 5), shortLocale("\x07\x04\0", 3);
  const std::string sjis("\x82\xA0x\0junk", 8), latin("caf\xE9", 4), lone("\x82", 1);
  const Case cases[] = {
      {"unicode up to its NUL", Block(de), Block(wide), Block(latin), true, u"Ab"},
      {"unicode without NUL stops at the block's last whole unit", Block(de), Block(unterminated), {}, true, u"Ab"},
      {"ansi in the locale's page, up to its NUL", Block(ja), {}, Block(sjis), true, u"\u3042x"},
      {"ansi without NUL", Block(de), {}, Block(latin), true, u"caf\u00E9"},
      {"an incomplete double-byte character", Block(ja), {}, Block(lone), true, u"\uFFFD"},
      {"no locale", {}, Block(wide), {}, false, u""},
      {"a locale shorter than 4 bytes", Block(shortLocale), Block(wide), {}, false, u""},
      {"no text", Block(de), {}, {}, false, u""},
      {"an empty unicode block", Block(de), Block(std::string()), {}, true, u""},
  };
  for (const Case& c : cases) {
    // Both outputs start with stale values, so a failed read passes only if it resets them to 0
    // and an empty text.
    uint32_t locale = 99;
    std::u16string text = u"old";
    EXPECT_EQ(CGTextImport::ReadClipboardBlocks(c.locale, c.unicode, c.ansi, &locale, &text), c.ok) << c.what;
    EXPECT_EQ(text, c.text) << c.what;
    // The low two bytes suffice for these locales: 0x07 | 0x04 << 8 is 1031. A failed case expects
    // 0 even where the locale block was good, and its data pointer, which may be null, is not
    // touched.
    EXPECT_EQ(locale, c.ok ? (c.locale.data[0] | c.locale.data[1] << 8) : 0u) << c.what;
  }
}

TEST(ClipboardText, PutTextReadsBackWholeAndReplacesEverything) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  // Puts a picture format on the clipboard first, so the check after the put can show that the old
  // contents are gone.
  SetClipboardData(CF_DIB, GlobalAlloc(GMEM_MOVEABLE, 40));
  CloseClipboard();
  // The literal is split before the "e" because a hex escape takes as many hex digits as follow
  // and would swallow it.
  ASSERT_EQ(CGTextImport::PutClipboardText(nullptr, 1031, "Gr\xC3\xBC\xC3\x9F" "e\r\nx"), 1);
  uint32_t locale = 0;
  std::u16string text;
  ASSERT_EQ(CGTextImport::GetClipboardText(&locale, &text), 1);
  EXPECT_EQ(locale, 1031u);
  EXPECT_EQ(text, u"Gr\u00FC\u00DFe\r\nx");
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB));
  // While another thread holds the clipboard, nothing is read or put.
  std::promise<void> opened, checked;
  // The two promises fix the order without sleeping: the holder reports that it has the clipboard,
  // then keeps it until the main thread has made its checks.
  std::thread holder([&] {
    OpenClipboard(nullptr);
    opened.set_value();
    checked.get_future().wait();
    CloseClipboard();
  });
  opened.get_future().wait();
  EXPECT_EQ(CGTextImport::PutClipboardText(nullptr, 1031, "x"), 0);
  EXPECT_EQ(CGTextImport::GetClipboardText(&locale, &text), 0);
  // The text still held the earlier result, so a failed read must clear it.
  EXPECT_TRUE(text.empty());
  // Has to come before the join, since the holder waits for it and the join would never return.
  checked.set_value();
  holder.join();
}

}  // namespace
