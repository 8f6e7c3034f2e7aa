// Printing a 10,000-line script to PDF: ours (the teleprompter's print
// command with the print dialog answered "print to file") against
// QTextDocument::print of the same text and font to a PDF QPrinter of the
// same paper, resolution and margins, in the same run (goal: at least 1.0x).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QFont>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QTextDocument>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/ui/DialogService.h"
#include "platform/ui/Printing.h"
#include "platform/ui/UiApplication.h"
#include "platform/win32/WideChar.h"
#include "studio/prompter/D3DTeleprompter.h"
#include "studio/prompter/ScriptLoad.h"

namespace {

// Both benchmarks take this resolution, ours through the default printer and the peer through
// QPrinter, so the two page layouts stay comparable.
constexpr int kDpi = 300;

std::u16string Script() {
  static const char* words[] = {"the", "presenter", "reads", "a", "script", "while", "it", "scrolls", "up,", "line"};
  std::string out;
  for (int i = 0; i < 10000; ++i) {
    for (int j = 0; j < 7; ++j) out += std::string(words[(i * 3 + j) % 10]) + (j < 6 ? " " : "");
    out += "\n";
  }
  return Utf8ToUtf16(out);
}

// The process id in the name keeps two runs at the same time from writing one file.
std::string OutFile(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string(name) + std::to_string(getpid()) + ".pdf")).string();
}

void BM_PrintOurs(benchmark::State& state) {
  // Set before InitUiApplication because Qt reads the variable when its application object is
  // created. The last argument 0 keeps a platform the caller has already chosen.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  InitUiApplication();
  const std::u16string text = Script();
  Quelbrook::CD3DTeleprompter prompter;
  Quelbrook::SetTeleprompterText(prompter, &text, 22, u"Arial", 0);
  plvui::SetDefaultPrinter({DMPAPER_LETTER, false, kDpi});
  const std::string out = OutFile("print-ours-");
  for (auto _ : state) {
    // The scripted answer is set up anew in each pass, before PrintScript asks for the output
    // file.
    plvui::ScriptedDialogService dialogs;
    dialogs.AnswerPrintToFile(Utf8ToUtf16(out));
    prompter.PrintScript(false, u"Script", u"Plovora");
  }
  // Each pass writes to the same path, so this is the size of the last PDF. It has to be read
  // before the file is removed.
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(out));
  std::filesystem::remove(out);
}
BENCHMARK(BM_PrintOurs)->Name("print_10k_lines/ours")->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PrintQTextDocument(benchmark::State& state) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  InitUiApplication();
  const QString text = QString::fromStdU16String(Script());
  const std::string out = OutFile("print-qt-");
  for (auto _ : state) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(out));
    printer.setResolution(kDpi);
    printer.setPageLayout(QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait, QMarginsF(1, 1, 1, 1),
                                      QPageLayout::Inch));
    // A new document in each pass makes the peer lay out the text every time instead of reusing an
    // earlier layout.
    QTextDocument document;
    // Liberation Sans has the character widths of Arial, the face named in the other benchmark, so
    // lines break at similar places.
    QFont font("Liberation Sans");
    font.setPointSize(22);
    document.setDefaultFont(font);
    document.setPlainText(text);
    document.print(&printer);
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(out));
  std::filesystem::remove(out);
}
BENCHMARK(BM_PrintQTextDocument)->Name("print_10k_lines/qtextdocument")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
