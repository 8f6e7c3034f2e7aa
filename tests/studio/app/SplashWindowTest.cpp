/*
 * Shows the real splash window, grabs its picture and judges it by colours at fixed places and by
 * counting light pixels where text belongs. Status lines are drawn at some later moment, so the
 * tests pump messages and grab again until the count changes or the tries run out. A last test
 * starts the command-line tool many times as separate processes, to cover shutdown as well as
 * drawing.
 */
#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <string>

#include "platform/ui/UiQt.h"
#include "studio/core/ClassRegistry.h"
#include "studio/app/Splash.h"
#include "tests/studio/app/AppServicesFixture.h"

namespace {

// Pixels of the text colour (0xE6E6E6 and its anti-aliased neighbours).
int LightPixels(const QImage& image, int left, int top, int right, int bottom) {
  // Counts inside a rectangle whose right and bottom edges are excluded and cut to the image; left
  // and top must not be negative. The text colour has 230 in each channel, so a limit of 170 also
  // takes in the brighter edge pixels of the letters.
  int n = 0;
  for (int y = top; y < bottom && y < image.height(); ++y) {
    for (int x = left; x < right && x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      if (qRed(p) > 170 && qGreen(p) > 170 && qBlue(p) > 170) ++n;
    }
  }
  return n;
}

class SplashWindowTest : public plvtest::AppServicesTest {
 protected:
  void SetUp() override {
    AppServicesTest::SetUp();
    // The UI application has to exist before any window is made.
    ASSERT_TRUE(InitUiApplication());
    // With no factory set, the splash uses its own presenter, which opens a real window.
    SetSplashPresenterFactory(nullptr);
    ASSERT_EQ(RegisterSplashFactory(), S_OK);
  }
};

TEST_F(SplashWindowTest, ScreenshotShowsPictureVersionAndStatusLine) {
  IQBPMSplash* splash = nullptr;
  ASSERT_EQ(QBCreateInstance(CLSID_CQBPMSplash, IID_IQBPMSplash, reinterpret_cast<void**>(&splash)), S_OK);
  ASSERT_EQ(splash->Init(m_pack, 12020, nullptr, u"Version %s", u"3.0.0.0", nullptr, u"Plovora 3",
                         u"Copyright (C) Tamrin. All rights reserved.", u"A notice", u"Images/STUDIOSPLASH", 0xE6E6E6),
            S_OK);
  auto* object = static_cast<CQBPMSplash*>(splash);
  ASSERT_TRUE(object->HasSplashWindow());
  HWND hwnd = object->GetSplashWindow();
  ASSERT_NE(hwnd, nullptr);
  PumpMessagesFor(100);
  QImage before = GrabWindow(hwnd);
  // All coordinates below assume this size, so a different one ends the test here.
  ASSERT_EQ(before.size(), QSize(600, 300));
  // The picture: its header band and its accent line.
  EXPECT_EQ(before.pixel(5, 5) & 0xFFFFFF, 0x2E5A73u);
  // The mask removes the alpha byte, leaving red, green and blue to compare.
  EXPECT_EQ(before.pixel(300, 92) & 0xFFFFFF, 0xE8A33Du);
  EXPECT_GT(LightPixels(before, 15, 105, 300, 124), 40);   // "Version 3.0.0.0"
  // Exactly zero, so that light pixels found in this strip later can only come from a status line.
  EXPECT_EQ(LightPixels(before, 15, 125, 585, 145), 0);    // no status yet
  EXPECT_GT(LightPixels(before, 15, 150, 585, 170), 40);   // the first small text

  splash->AddStatus(u"Initializing main program window...", u"mainfrm.h", 3);
  QImage after;
  // Up to 50 rounds of 20 ms, about a second in all; the loop stops early once the text shows. The
  // check after it fails if the text never came.
  for (int i = 0; i < 50; ++i) {
    PumpMessagesFor(20);
    after = GrabWindow(hwnd);
    if (LightPixels(after, 15, 125, 585, 145) > 40) break;
  }
  EXPECT_GT(LightPixels(after, 15, 125, 585, 145), 40);
  after.save(QString::fromStdString((m_home / "splash.png").string()));
  // pngcheck exits with 0 for an intact file. The quotes keep a path with spaces in one piece.
  const std::string check = "pngcheck -q '" + (m_home / "splash.png").string() + "' > /dev/null";
  EXPECT_EQ(std::system(check.c_str()), 0);

  // A second status replaces the first over the saved background.
  splash->AddStatus(u"x", u"p", 1);
  QImage replaced;
  for (int i = 0; i < 50; ++i) {
    PumpMessagesFor(20);
    replaced = GrabWindow(hwnd);
    // A lone "x" has far fewer light pixels than the long line before it. Were the background not
    // restored first, the old letters would remain and the count would not fall below a quarter.
    if (LightPixels(replaced, 15, 125, 585, 145) < LightPixels(after, 15, 125, 585, 145) / 4) break;
  }
  EXPECT_LT(LightPixels(replaced, 15, 125, 585, 145), LightPixels(after, 15, 125, 585, 145) / 4);
  EXPECT_EQ(splash->Close(), S_OK);
  EXPECT_FALSE(object->HasSplashThread());
  splash->Release();
}

TEST_F(SplashWindowTest, AMissingPictureMeansNoWindowAndNoWait) {
  IQBPMSplash* splash = nullptr;
  ASSERT_EQ(QBCreateInstance(CLSID_CQBPMSplash, IID_IQBPMSplash, reinterpret_cast<void**>(&splash)), S_OK);
  // Init reports success even though the picture does not exist; the missing window is the only
  // sign.
  EXPECT_EQ(splash->Init(m_pack, 12020, nullptr, u"Version %s", u"3", nullptr, nullptr, nullptr, nullptr,
                         u"Images/NOSUCHPICTURE", 0xE6E6E6),
            S_OK);
  EXPECT_FALSE(static_cast<CQBPMSplash*>(splash)->HasSplashWindow());
  // Goes to the splash alone, and without a window the call must simply return.
  splash->AddStatus(u"dropped", u"p", 1);
  splash->Release();
}

}  // namespace

namespace {

// The splash run as its own process a hundred times (five at once): every
// run ends cleanly and leaves a whole PNG; none crashes while exiting.
TEST_F(SplashWindowTest, TheSplashProcessExitsCleanlyEveryTime) {
  const std::filesystem::path tool = std::filesystem::path(PLV_BINARY_DIR) / "bin/plvtool";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "plvtool is not built";
  const std::string out = (m_home / "shot").string();
  // The shell reports the status of xargs, the last command of the pipe, and xargs returns
  // non-zero if any run fails or is killed by a signal. One crash in a hundred is therefore enough
  // to fail the check below.
  const std::string run = "seq 1 100 | xargs -P 5 -I{} env QT_QPA_PLATFORM=offscreen HOME='" + m_home.string() +
                          "' '" + tool.string() + "' splash '" + out + "{}.png' > /dev/null 2>&1";
  EXPECT_EQ(std::system(run.c_str()), 0);
  // The exit status already covers all runs; the pictures are sampled at the first, middle and
  // last number.
  for (int i : {1, 50, 100}) {
    const std::string png = out + std::to_string(i) + ".png";
    EXPECT_EQ(std::system(("pngcheck -q '" + png + "' > /dev/null").c_str()), 0) << png;
  }
}

}  // namespace
