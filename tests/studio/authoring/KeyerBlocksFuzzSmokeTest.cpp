// The keyer blocks' fuzz entry over its seeds and damaged forms of them, in
// the test run (the fuzz build runs it at length). Its entry points are
// renamed here: this binary holds the action pages' entry too.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#define LLVMFuzzerTestOneInput KeyerBlocksFuzzInput
#define __lsan_default_suppressions KeyerBlocksLsanSuppressions
#include "fuzz/studio/authoring/keyer_blocks.cpp"
#undef LLVMFuzzerTestOneInput
#undef __lsan_default_suppressions
#include "tests/common/TempFolder.h"

TEST(KeyerBlocksFuzz, SeedsAndDamagedSeedsPassThroughBothEditorsAndTheWizardsStart) {
  std::vector<std::string> inputs = {std::string(), std::string(1, '\xff'), std::string(300, '\x80')};
  for (const auto& entry : std::filesystem::directory_iterator(PLV_SOURCE_DIR "/fuzz/corpus/keyer_blocks")) {
    const std::string seed = plvtest::ReadWholeFile(entry.path().string());
    ASSERT_FALSE(seed.empty()) << entry.path();
    inputs.push_back(seed);
    inputs.push_back(seed.substr(0, seed.size() / 2));
    for (size_t at = 0; at < seed.size(); at += 7) {
      std::string damaged = seed;
      damaged[at] = static_cast<char>(damaged[at] ^ 0x5A);
      inputs.push_back(damaged);
    }
  }
  for (const std::string& input : inputs)
    EXPECT_EQ(KeyerBlocksFuzzInput(reinterpret_cast<const uint8_t*>(input.data()), input.size()), 0);
}
