// The show wizard pages' fuzz entry over its seeds and damaged forms of them,
// in the test run (the fuzz build runs it at length).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#define LLVMFuzzerTestOneInput ShowWizardPagesFuzzInput
#include "fuzz/studio/authoring/show_wizard_pages.cpp"
#undef LLVMFuzzerTestOneInput
#include "tests/common/TempFolder.h"

TEST(ShowWizardPagesFuzz, SeedsAndDamagedSeedsPassThroughThePages) {
  const std::string seed = plvtest::ReadWholeFile(PLV_SOURCE_DIR "/fuzz/corpus/show_wizard_pages/shipped.xml");
  ASSERT_FALSE(seed.empty());
  std::vector<std::string> inputs = {seed, seed.substr(0, seed.size() / 2), std::string(), std::string(64, '\xff')};
  // Each required element renamed in turn: its page is built without navigation.
  for (const char* name : {"<Show_Page>", "<Styles>", "<Page_2>", "<Prompts>", "<Topic_Shows>", "<Business",
                           "<Quandrel_Shows>", "<Navigation_Buttons>"}) {
    std::string damaged = seed;
    const size_t at = damaged.find(name);
    ASSERT_NE(at, std::string::npos) << name;
    damaged[at + 1] = 'X';
    inputs.push_back(damaged);
  }
  for (size_t at = 0; at < seed.size(); at += 211) {
    std::string damaged = seed;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x5A);
    inputs.push_back(damaged);
  }
  for (const std::string& input : inputs)
    EXPECT_EQ(ShowWizardPagesFuzzInput(reinterpret_cast<const uint8_t*>(input.data()), input.size()), 0);
}
