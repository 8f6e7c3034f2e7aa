// Presentation decks for tests, written by the Python writer of the minimal
// ECMA-376 package (tests/platform/office/data/make_pptx.py; its usage names
// the slide specs).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "RunProgram.h"

namespace plvtest {

inline std::string MakePptxDeck(const std::filesystem::path& out, const std::vector<std::string>& slides) {
  std::vector<std::string> argv = {"python3", std::string(PLV_SOURCE_DIR) + "/tests/platform/office/data/make_pptx.py",
                                   out.string()};
  argv.insert(argv.end(), slides.begin(), slides.end());
  EXPECT_EQ(RunProgram(argv), 0);
  return out.string();
}

}  // namespace plvtest
