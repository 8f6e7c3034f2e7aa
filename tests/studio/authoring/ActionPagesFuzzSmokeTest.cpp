// The action pages' fuzz entry over its seed and a few damaged forms of it,
// in the test run (the fuzz build runs it at length).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/studio/authoring/action_pages.cpp"
#include "tests/common/TempFolder.h"

TEST(ActionPagesFuzz, SeedAndDamagedSeedsPassThroughThePages) {
  const std::string seed = plvtest::ReadWholeFile(PLV_SOURCE_DIR "/fuzz/corpus/action_pages/audio_clip.qbp");
  ASSERT_FALSE(seed.empty());
  std::vector<std::string> inputs = {seed, seed.substr(0, seed.size() / 2), std::string(), std::string(64, '\xff')};
  for (size_t at = 0; at < seed.size(); at += 97) {
    std::string damaged = seed;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x5A);
    inputs.push_back(damaged);
  }
  for (const std::string& input : inputs)
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size()), 0);
}
