// The setup pages' fuzz entry over its seeds and damaged forms of them, in
// the test run (the fuzz build runs it at length). Its entry points are
// renamed here: this binary holds other targets' entries too.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#define LLVMFuzzerTestOneInput SetupPagesFuzzInput
#define __lsan_default_suppressions SetupPagesLsanSuppressions
#include "fuzz/studio/authoring/setup_pages.cpp"
#undef LLVMFuzzerTestOneInput
#undef __lsan_default_suppressions
#include "studio/control/DataValues.h"
#include "tests/common/TempFolder.h"

TEST(SetupPagesFuzz, SeedsAndDamagedSeedsPassThroughBothPages) {
  ASSERT_NE(nullptr, Start().video->Window());
  ASSERT_NE(nullptr, Start().audio->Window());
  std::vector<std::string> inputs = {std::string(), std::string(4, '\xff'), std::string(300, '\x80')};
  for (const auto& entry : std::filesystem::directory_iterator(PLV_SOURCE_DIR "/fuzz/corpus/setup_pages")) {
    const std::string seed = plvtest::ReadWholeFile(entry.path().string());
    ASSERT_FALSE(seed.empty()) << entry.path();
    inputs.push_back(seed);
    inputs.push_back(seed.substr(0, seed.size() / 2));
    for (size_t at = 0; at < seed.size(); at += 11) {
      std::string damaged = seed;
      damaged[at] = static_cast<char>(damaged[at] ^ 0x5A);
      inputs.push_back(damaged);
    }
  }
  for (const std::string& input : inputs)
    EXPECT_EQ(SetupPagesFuzzInput(reinterpret_cast<const uint8_t*>(input.data()), input.size()), 0);
}

// The seed's input lists the codes 2, 9, -3 and 5 with pin 3: the type combo
// shows only 2 and 5, selects the entry of list index 3, and choosing the
// first entry writes its list index 0; rate 29 shows "29.97".
TEST(SetupPagesFuzz, VideoInputTypesKeepTheirListIndex) {
  const std::string seed = plvtest::ReadWholeFile(PLV_SOURCE_DIR "/fuzz/corpus/setup_pages/content_only.bin");
  ASSERT_GT(seed.size(), 5u);
  Pages& p = Start();
  IQBPropertySet* content = nullptr;
  ASSERT_EQ(S_OK, CreateRegisteredPropertySet(&content));
  Load(content, reinterpret_cast<const uint8_t*>(seed.data()) + 4, seed.size() - 5);
  p.video->SetInputForTesting(content);
  p.video->UpdateFromSettings();
  HWND page = p.video->Window();
  EXPECT_EQ(2, SendDlgItemMessageW(page, 12447, CB_GETCOUNT, 0, 0));
  EXPECT_EQ(1, SendDlgItemMessageW(page, 12447, CB_GETCURSEL, 0, 0));
  WCHAR text[64] = {};
  GetDlgItemTextW(page, 12447, text, 64);
  EXPECT_EQ(std::u16string(u"Component (YPbPr)"), std::u16string(text));
  GetDlgItemTextW(page, 13000, text, 64);
  EXPECT_EQ(std::u16string(u"29.97"), std::u16string(text));
  Choose(page, 12447, 0);
  int32_t pin = -1;
  EXPECT_TRUE(ReadInt32Value(content, "videoInputPin", &pin));
  EXPECT_EQ(0, pin);
  p.video->SetInputForTesting(nullptr);
  content->Release();
}
