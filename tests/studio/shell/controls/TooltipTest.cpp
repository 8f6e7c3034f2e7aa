/*
 * Exercises the tooltip control on real windows under an offscreen UI. One test calls the UTF-16
 * to narrow text helper directly. The fixture's tests build a tip over a hidden owner window and
 * feed it hand-made display-info notifications, reading back the text and whether it was handled.
 * Setting changes go through a shared property set, whose updates reach the tip at once while the
 * control's own delay follows after messages are pumped.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/resources/Resources.h"
#include "platform/ui/Controls.h"
#include "platform/ui/UiApplication.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/shell/controls/Tooltip.h"

namespace {

TEST(TooltipAnsiText, CutsAtACharacterBoundary) {
  std::u16string text(300, u'\u00e9');  // two UTF-8 bytes each
  char out[CQBTooltip::kAnsiSize];
  TooltipAnsiText(text.c_str(), out, sizeof out);
  EXPECT_EQ(std::strlen(out), 258u);  // 129 whole characters; a 260th byte would split one
  std::u16string mixed = u"ab\u20ac";  // "ab" + three bytes
  // Four bytes fit beside the terminator, but "ab" and the euro sign need five, so the whole sign
  // is dropped.
  char small[5];
  TooltipAnsiText(mixed.c_str(), small, sizeof small);
  EXPECT_STREQ(small, "ab");
  // A surrogate pair has to come out as one four-byte sequence, not as two three-byte ones.
  std::u16string pair = u"\U0001F600x";
  TooltipAnsiText(pair.c_str(), out, sizeof out);
  EXPECT_STREQ(out, "\xF0\x9F\x98\x80x");
}

// Fills the buffer completely: 600 characters are offered, copy stops at size, and the last slot
// is then overwritten by the terminator. The tip thus gets size - 1 characters. An id other than 7
// reports failure.
class Provider : public IQBTooltipTextProvider {
 public:
  HRESULT GetTooltipText(UINT id, WCHAR* buffer, int size) override {
    if (id != 7) return -1;
    std::u16string long_(600, u'x');
    long_.copy(buffer, static_cast<size_t>(size));
    buffer[size - 1] = 0;
    return 0;
  }
};

class TooltipTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ASSERT_TRUE(InitUiApplication());
    SetResourceModule(LoadResourcePackFile(PLV_BINARY_DIR "/bin/Plovora30en_US.pack"));
  }
  void SetUp() override {
    owner = CreateWindowExW(0, WC_STATICW, u"", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(CreatePropertySet(&settings), S_OK);
  }
  void TearDown() override {
    settings->Release();
    DestroyWindow(owner);
  }
  // The notification as the tooltip control sends it for a tool with the control's id.
  std::u16string Ask(CQBTooltip& tip, UINT id, bool* handledOut = nullptr) {
    NMTTDISPINFOW info{};
    info.hdr.idFrom = id;
    info.hdr.code = TTN_GETDISPINFOW;
    // Starts at the structure's own short buffer. The handler may point lpszText elsewhere, so the
    // result is read through the pointer and not from szText.
    info.lpszText = info.szText;
    BOOL handled = FALSE;
    tip.OnGetDispInfo(&info.hdr, handled);
    if (handledOut) *handledOut = handled;
    return handled ? std::u16string(info.lpszText) : std::u16string();
  }
  HWND owner = nullptr;
  IQBPropertySet* settings = nullptr;
};

TEST_F(TooltipTest, TextFromProviderThenPack) {
  CQBTooltip tip(owner);
  ASSERT_TRUE(tip.Create());
  bool handled = false;
  EXPECT_EQ(Ask(tip, 12006, &handled), u"This program needs DirectX 9.0b or later.");
  EXPECT_EQ(SendMessageW(tip.Window(), TTM_GETMAXTIPWIDTH, 0, 0), 200);
  Ask(tip, 1, &handled);  // no such string: no tip
  EXPECT_FALSE(handled);
  Ask(tip, 0, &handled);
  EXPECT_FALSE(handled);
  Provider provider;
  tip.SetTextProvider(&provider);
  EXPECT_EQ(Ask(tip, 7).size(), 519u);  // at most 519 characters and the terminator
  // The provider refuses this id, so the lookup falls back to the string pack.
  EXPECT_EQ(Ask(tip, 12006), u"This program needs DirectX 9.0b or later.");
}

TEST_F(TooltipTest, FollowsTheSettings) {
  CQBTooltip tip(owner);
  tip.Create();
  // Wider than 16 bits on purpose: the control reports the low word, 0x2345, while the tip keeps
  // the full value.
  psetf(settings, "TooltipTimeout%i", int32_t(0x12345));
  tip.SetSettings(settings);
  EXPECT_EQ(SendMessageW(tip.Window(), TTM_GETDELAYTIME, TTDT_AUTOPOP, 0), 0x2345);
  EXPECT_EQ(tip.AutoPopDelay(), 0x12345);
  bool handled = false;
  // A change on another thread reaches the tooltip on that thread; the new
  // delay is posted to the window's thread.
  std::thread([&] { psetf(settings, "EnableTooltips%i TooltipTimeout%i", int32_t(0), int32_t(4000)); }).join();
  EXPECT_FALSE(tip.Enabled());
  // Without pumping, the posted delay would still be waiting in the queue and the control would
  // report the old one.
  PumpMessagesFor(20);
  EXPECT_EQ(SendMessageW(tip.Window(), TTM_GETDELAYTIME, TTDT_AUTOPOP, 0), 4000);
  Ask(tip, 12006, &handled);
  EXPECT_FALSE(handled);
  psetf(settings, "EnableTooltips%i", int32_t(1));
  Ask(tip, 12006, &handled);
  EXPECT_TRUE(handled);
  tip.SetSettings(nullptr);  // unbound: changes no longer arrive
  psetf(settings, "EnableTooltips%i", int32_t(0));
  EXPECT_TRUE(tip.Enabled());
}

}  // namespace
