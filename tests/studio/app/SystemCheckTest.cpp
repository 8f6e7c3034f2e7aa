/*
 * Feeds made-up display, processor and memory facts to the start-up checks and compares the
 * resulting flags, texts and decisions. Display facts come from a global that a provider function
 * hands out, so changing the global changes what the next check sees. Processor and memory values
 * are written straight into the environment object, which the fixture creates and destroys around
 * each test. The later tests go through the combined evaluation, which turns the single checks
 * into advice or an end of the program.
 */
#include "studio/app/SystemCheck.h"

#include <gtest/gtest.h>

#include "platform/sysinfo/SysInfo.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppEnvironment.h"
#include "studio/app/ProcessorInfo.h"
#include "tests/studio/app/AppServicesFixture.h"

namespace {

using plv::sysinfo::DisplayFacts;

DisplayFacts g_display;
// Returns a copy of the current values at each call, so a test can alter g_display at any time
// without installing the provider again.
DisplayFacts CurrentDisplay() { return g_display; }

class SystemCheckTest : public plvtest::AppServicesTest {
 protected:
  void SetUp() override {
    AppServicesTest::SetUp();
    g_display = DisplayFacts();
    // Installed before Init, so the environment never starts from the display of the machine
    // running the test.
    plv::sysinfo::SetDisplayFactsProvider(&CurrentDisplay);
    env = AppEnvironment::Get();
    env->Init();
  }
  void TearDown() override {
    // The environment is a shared instance; destroying it keeps altered values from reaching the
    // next test.
    AppEnvironment::Destroy();
    plv::sysinfo::SetDisplayFactsProvider(nullptr);
    AppServicesTest::TearDown();
  }
  AppEnvironment* env = nullptr;
};

TEST_F(SystemCheckTest, DisplayCases) {
  struct Case {
    const char* what;
    int32_t width, height, bpp;
    uint32_t format;
    bool colour32;
    // In bytes. From the second row on, the expected videoMB is local memory plus one full screen,
    // rounded down: 8 MB plus 1024 x 768 x 4 bytes (3 MB) gives 11, and 4 MB plus 1.5 MB gives 5.
    // The first row expects 32 instead of 27.
    uint64_t local, nonLocal;
    // 4 marks too little video memory with no non-local memory to help, 2 a 16-bit mode where
    // 32-bit is available, and 0x10 a 15-bit mode where it is not. Flags can combine, as in the 4
    // MB row.
    int32_t flags;
    uint32_t videoMB;
    const char* textStart;  // display error text or, for flag 4, the video-memory text
  } cases[] = {
      {"24 MB on 1024x768x32", 1024, 768, 32, plv::sysinfo::kFormatX8R8G8B8, true, 24u << 20, 64u << 20, 0, 32, ""},
      {"power of two", 1920, 1080, 32, plv::sysinfo::kFormatX8R8G8B8, true, 256u << 20, 256u << 20, 0, 263, ""},
      {"8 MB without AGP", 1024, 768, 32, plv::sysinfo::kFormatX8R8G8B8, true, 8u << 20, 0, 4, 11,
       "Display adapter:\tPlovora software renderer\r\nVideo memory: 11 MB"},
      {"4 MB without AGP", 1024, 768, 16, plv::sysinfo::kFormatR5G6B5, true, 4u << 20, 0, 4 | 2, 5,
       "Plovora 3 could not find out"},
      {"16-bit with 32 available", 1280, 1024, 16, plv::sysinfo::kFormatR5G6B5, true, 64u << 20, 0, 2, 66, ""},
      {"15-bit without 32", 1280, 1024, 16, plv::sysinfo::kFormatX1R5G5B5, false, 64u << 20, 0, 0x10, 66,
       "Plovora 3 works best with 32-bit colour"},
      {"too small", 800, 600, 32, plv::sysinfo::kFormatX8R8G8B8, true, 64u << 20, 0, kDisplayCannotRun, 65,
       "Plovora 3 needs a screen of at least 1024 x 768 pixels. Please change"},
      {"8-bit", 1024, 768, 8, plv::sysinfo::kFormatP8, true, 64u << 20, 0, kDisplayCannotRun, 64,
       "Plovora 3 needs a display with more than 256 colours that does not use 24 bits per pixel. Choose 32-bit"},
      {"24-bit packed", 1024, 768, 24, plv::sysinfo::kFormatR8G8B8, false, 64u << 20, 0, kDisplayCannotRun, 66,
       "Plovora 3 needs a display with more than 256 colours that does not use 24 bits per pixel. Choose 16-bit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_display.width = c.width;
    g_display.height = c.height;
    g_display.bitsPerPixel = c.bpp;
    g_display.format = c.format;
    g_display.supports32BitColour = c.colour32;
    g_display.localVideoMemory = c.local;
    g_display.nonLocalVideoMemory = c.nonLocal;
    // One environment serves all rows, so texts and results of the previous row are cleared first.
    // colour32 starts as true, so the rows expecting false show that the check wrote it.
    env->displayErrorText.Empty();
    env->videoMemoryText.Empty();
    env->colour32 = true;
    env->requirementsNotMet = false;
    EXPECT_EQ(env->CheckDisplay(), c.flags);
    EXPECT_EQ(env->videoMemoryMB, c.videoMB);
    EXPECT_EQ(env->colour32, c.colour32);
    const std::string text = Utf16ToUtf8((c.flags & 4 ? env->videoMemoryText : env->displayErrorText).GetString());
    // Compares just the beginning of the text; an empty textStart therefore checks nothing about
    // it.
    EXPECT_EQ(text.substr(0, strlen(c.textStart)), c.textStart);
    EXPECT_EQ(env->requirementsNotMet, (c.flags & 4) != 0);
  }
}

TEST_F(SystemCheckTest, ThisMachinePassesTheStartUpChecks) {
  plv::sysinfo::SetDisplayFactsProvider(nullptr);  // what start-up sees without a window layer
  StartupCheckOutcome outcome = EvaluateStartupChecks(*env);
  EXPECT_EQ(outcome.displayFlags, 0);
  EXPECT_FALSE(outcome.endProgram);
  EXPECT_FALSE(env->fatalRequirements);
  // These five answers fit an installed 9.0c: the letter is compared without regard to case, and a
  // lower major version passes whatever its letter, as 8.1b does.
  EXPECT_TRUE(env->CheckDirectXVersion(9, 0, u'b'));
  EXPECT_TRUE(env->CheckDirectXVersion(9, 0, u'C'));
  EXPECT_FALSE(env->CheckDirectXVersion(9, 0, u'd'));
  EXPECT_FALSE(env->CheckDirectXVersion(10, 0, u' '));
  EXPECT_TRUE(env->CheckDirectXVersion(8, 1, u'b'));
}

TEST_F(SystemCheckTest, RequirementsTextsAndTheirSwitches) {
  // Both values lie below the needed 800 MHz and 128 MB, so the text must have a line for each.
  env->cpu->clockRate = 733;
  env->physicalMemoryMB = 64;
  EXPECT_TRUE(env->CheckMinimumRequirements());
  EXPECT_EQ(Utf16ToUtf8(env->requirementsText.GetString()),
            "Processor: 733 MHz, 800 MHz needed.\r\nMemory: 64 MB installed, 128 MB needed.\r\n");
  // A second run starts the text afresh.
  env->cpu->clockRate = 0;  // not reported: not measured, no advice
  env->physicalMemoryMB = 512;
  // Cleared by hand, so the result of the first run cannot carry over into the second.
  env->requirementsNotMet = false;
  EXPECT_FALSE(env->CheckMinimumRequirements());
  EXPECT_TRUE(env->requirementsText.IsEmpty());

  // A 16-bit mode together with a 700 MHz clock calls for both kinds of advice, yet neither ends
  // the program.
  g_display.format = plv::sysinfo::kFormatR5G6B5;
  g_display.bitsPerPixel = 16;
  env->cpu->clockRate = 700;
  StartupCheckOutcome outcome = EvaluateStartupChecks(*env);
  EXPECT_FALSE(outcome.endProgram);
  EXPECT_TRUE(outcome.show32BitAdvice);
  EXPECT_TRUE(outcome.showRequirementsAdvice);

  // The user's switches silence the advice while the shortcomings themselves remain, and they are
  // stored in the registry file under the home folder.
  env->SetUserFlag(kIgnore32BitFlag, true);
  env->SetUserFlag(kIgnoreMinReqsFlag, true);
  outcome = EvaluateStartupChecks(*env);
  EXPECT_FALSE(outcome.show32BitAdvice);
  EXPECT_FALSE(outcome.showRequirementsAdvice);
  EXPECT_NE(plvtest::ReadFile(m_home / ".config/Tamrin/HKEY_CURRENT_USER.reg").find("\"Ignore32Bit\"=dword:00000001"),
            std::string::npos);

  // Too narrow a screen ends the program even with both switches set: they cover advice, not fatal
  // conditions.
  g_display.width = 640;
  outcome = EvaluateStartupChecks(*env);
  EXPECT_TRUE(outcome.endProgram);
  EXPECT_FALSE(outcome.fatalText.IsEmpty());
}

}  // namespace
