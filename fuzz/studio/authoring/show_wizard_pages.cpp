// Arbitrary definition documents through the show wizard's page builders and
// its flow, against a window that only records: every page the document
// reaches is built, each of its choices taken and its buttons pressed.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "studio/authoring/wizards/ShowWizardDlg.h"

namespace {

class RecordingWindow final : public wizard::ShowWizardWindow {
 public:
  int32_t Run() override { return EndCode(); }
};

std::string DefinitionFile() {
  static const std::string path = [] {
    char name[] = "/tmp/plv-fuzz-wizard-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    return std::string(name);
  }();
  return path;
}

// Presses what the current page offers, a bounded number of times.
void Explore(wizard::ShowWizardWindow* window) {
  for (int step = 0; step < 24 && window->EndCode() == 0; ++step) {
    const std::vector<wizard::ShowWizardItem*> items = window->PageItems(window->CurrentPage());
    if (items.empty()) return;
    for (wizard::ShowWizardItem* item : items) {
      if (item->kind == wizard::ShowWizardItem::kRadio || item->kind == wizard::ShowWizardItem::kCheckBox)
        window->Click(item);
      if (item->kind == wizard::ShowWizardItem::kEdit) {
        item->text.assign(300, u'x');
        if (item->callback) item->callback(item);
      }
    }
    // Back on odd steps, Next otherwise.
    wizard::ShowWizardItem* button = window->GetItemById(window->CurrentPage(), step % 3 == 2 ? 1000 : 1001);
    if (!button) button = window->GetItemById(window->CurrentPage(), 1001);
    if (!button) return;
    window->Click(button);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = DefinitionFile();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  wizard::ShowWizardSetup setup;
  setup.binFolder = "/nonexistent-bin";
  setup.contentFolder = u"/nonexistent-content";
  setup.definitionPath = path;
  for (int i = 0; i < wizard::kTitleLines; ++i) setup.defaultLines[i] = u"line";
  RecordingWindow window;
  wizard::CShowWizardDlg dialog(setup, &window);
  const int32_t code = dialog.DoModal();
  if (code != 0 && code != 2) __builtin_trap();
  Explore(&window);
  return 0;
}
