// The printing stand-in: the default page setup in its return-default mode,
// the print dialog through the dialog service, printer DCs writing a PDF
// (read back by pdfinfo) and the system's message texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../../common/RunProgram.h"
#include "../../common/TempFolder.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/Printing.h"
#include "platform/ui/UiApplication.h"
#include "platform/win32/WideChar.h"

namespace {

namespace fs = std::filesystem;

// Checks printing from the default printer's settings through to a finished PDF. SetDefaultPrinter
// fixes paper, orientation and resolution, which the page setup and the printer DC then have to
// reflect. A ScriptedDialogService answers the print dialog in place of a user, and the DC it
// leads to prints a document that pdfinfo reads back. The default printer outlives a test, so
// TearDown resets it.
class Printing : public ::testing::Test {
 protected:
  void SetUp() override {
    // The final 0 keeps a platform already chosen in the environment. Qt reads the variable when
    // the application is created, so it must be set first.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    InitUiApplication();
  }
  void TearDown() override { plvui::SetDefaultPrinter({}); }
  plvtest::TempFolder folder_{"printing"};
};

TEST_F(Printing, PageSetupReturnsTheDefaultPrinterOnly) {
  struct Case {
    int16_t paper;
    bool landscape;
    DWORD units;
    POINT size;  // portrait, in the asked units
  };
  // A4 is 210 by 297 mm, which is 21000 by 29700 hundredths, or 8268 by 11693 thousandths of an
  // inch after dividing by 25.4. The landscape row expects the same portrait size, because the
  // orientation is reported in dmOrientation alone.
  const Case cases[] = {
      {DMPAPER_LETTER, false, PSD_INTHOUSANDTHSOFINCHES, {8500, 11000}},
      {DMPAPER_A4, true, PSD_INTHOUSANDTHSOFINCHES, {8268, 11693}},
      {DMPAPER_A4, false, PSD_INHUNDREDTHSOFMILLIMETERS, {21000, 29700}},
      {DMPAPER_LETTER, false, PSD_INHUNDREDTHSOFMILLIMETERS, {21590, 27940}},
  };
  for (const Case& c : cases) {
    plvui::SetDefaultPrinter({c.paper, c.landscape, 600});
    PAGESETUPDLGW setup{};
    setup.lStructSize = sizeof(setup);
    setup.Flags = PSD_RETURNDEFAULT | PSD_MARGINS | PSD_MINMARGINS | c.units;
    setup.rtMargin = RECT{500, 600, 700, 800};
    ASSERT_TRUE(PageSetupDlgW(&setup));
    EXPECT_EQ(setup.ptPaperSize.x, c.size.x);
    EXPECT_EQ(setup.ptPaperSize.y, c.size.y);
    EXPECT_EQ(setup.rtMargin.left, 500);  // the caller's margins stay
    EXPECT_EQ(setup.rtMargin.bottom, 800);
    // The handle must be locked to reach the structure and unlocked before it is freed. Both
    // handles belong to the caller, which has to free them.
    const auto* dm = static_cast<const DEVMODEW*>(GlobalLock(setup.hDevMode));
    ASSERT_NE(dm, nullptr);
    EXPECT_EQ(dm->dmOrientation, c.landscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT);
    EXPECT_EQ(dm->dmPaperSize, c.paper);
    EXPECT_EQ(dm->dmPrintQuality, 600);
    GlobalUnlock(setup.hDevMode);
    GlobalFree(setup.hDevMode);
    GlobalFree(setup.hDevNames);
  }
  // Only the return-default mode: there is no page setup dialog.
  PAGESETUPDLGW dialog{};
  dialog.lStructSize = sizeof(dialog);
  dialog.Flags = PSD_MARGINS;
  // The call fails without PSD_RETURNDEFAULT and leaves the handle null, so there is nothing to
  // free.
  EXPECT_FALSE(PageSetupDlgW(&dialog));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(dialog.hDevMode, nullptr);
}

TEST_F(Printing, PrintToFileWritesOnePdfPagePerPage) {
  plvui::SetDefaultPrinter({DMPAPER_LETTER, true, 200});
  const fs::path pdf = folder_.path() / "out.pdf";
  plvui::ScriptedDialogService dialogs;
  // The answer has to be in place before PrintDlgExW asks for it.
  dialogs.AnswerPrintToFile(Utf8ToUtf16(pdf.string()));
  PRINTDLGEXW print{};
  print.lStructSize = sizeof(print);
  // PD_SELECTION is set on the way in so that two things show: the dialog was offered the
  // selection, and the answer cleared the flag.
  print.Flags = PD_RETURNDC | PD_SELECTION;
  ASSERT_EQ(PrintDlgExW(&print), S_OK);
  EXPECT_EQ(print.dwResultAction, PD_RESULT_PRINT);
  EXPECT_FALSE(print.Flags & PD_SELECTION);  // the answer chose "all"
  EXPECT_TRUE(print.Flags & PD_PRINTTOFILE);
  ASSERT_TRUE(dialogs.Asked().size() == 1 && dialogs.Asked()[0].print.selection);
  HDC dc = print.hDC;
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 200);
  EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 2200);  // 11 inches, landscape
  // The short side is 8.5 inches, and 8.5 times 200 dots per inch is 1700.
  EXPECT_EQ(GetDeviceCaps(dc, VERTRES), 1700);
  EXPECT_EQ(StartPage(dc), 0);  // no document yet
  DOCINFOW info{sizeof(DOCINFOW), u"Three pages", nullptr, nullptr, 0};
  ASSERT_GT(StartDocW(dc, &info), 0);
  // A page is counted by its StartPage and EndPage pair, so three rounds give the three pages that
  // pdfinfo must report.
  for (int i = 0; i < 3; ++i) {
    ASSERT_GT(StartPage(dc), 0);
    MoveToEx(dc, 100, 100 + i * 10, nullptr);
    LineTo(dc, 2000, 100 + i * 10);
    ASSERT_GT(EndPage(dc), 0);
  }
  ASSERT_GT(EndDoc(dc), 0);
  // The document is closed already, so ending it again fails.
  EXPECT_EQ(EndDoc(dc), 0);
  DeleteDC(dc);
  GlobalFree(print.hDevMode);
  GlobalFree(print.hDevNames);
  const fs::path out = folder_.path() / "info.txt";
  ASSERT_EQ(plvtest::RunProgram({"pdfinfo", pdf.string()}, out.string()), 0);
  const std::string infoText = plvtest::ReadWholeFile(out);
  EXPECT_NE(infoText.find("Pages:           3\n"), std::string::npos) << infoText;
  // PDF points are 1/72 inch: 11 inches are 792 and 8.5 inches are 612, so the page is stored in
  // landscape.
  EXPECT_NE(infoText.find("792 x 612 pts"), std::string::npos) << infoText;
}

TEST_F(Printing, CancelledDialogMakesNoDcAndMessagesHaveTexts) {
  plvui::ScriptedDialogService dialogs;
  dialogs.AnswerCancel(plvui::ScriptedDialogService::Kind::Print);
  PRINTDLGEXW print{};
  print.lStructSize = sizeof(print);
  print.Flags = PD_RETURNDC;
  // Cancelling is not an error. The call still returns S_OK, so a caller must look at
  // dwResultAction before it uses the DC.
  ASSERT_EQ(PrintDlgExW(&print), S_OK);
  EXPECT_EQ(print.dwResultAction, PD_RESULT_CANCEL);
  EXPECT_EQ(print.hDC, nullptr);

  char16_t text[128] = {};
  // The result is the number of characters written, and 0 means failure with the reason in
  // GetLastError.
  ASSERT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_OPEN_FAILED, 0, text, 128, nullptr), 0u);
  EXPECT_EQ(std::u16string(text), u"The system cannot open the device or file specified.\r\n");
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0xDEAD, 0, text, 128, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
  // The text does not fit in 8 characters, and the call fails instead of cutting it short.
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_OPEN_FAILED, 0, text, 8, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

}  // namespace
