// A test fixture for checks against ImageMagick: a scratch folder holding
// "src.png", a 29 x 11 8-bit colour picture; skipped without the tools.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/studio/imaging/ImageTestSupport.h"

namespace imgtest {

class MagickFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("/usr/bin/convert") || !HaveTool("/usr/bin/compare")) GTEST_SKIP() << "ImageMagick missing";
    ASSERT_EQ(RunTool({"/usr/bin/convert", "-size", "29x11", "gradient:yellow-purple", "-swirl", "90", "-depth", "8",
                       Path("src.png")}),
              0);
  }
  std::string Path(const std::string& name) const { return dir.Path(name); }
  TempDir dir;
};

}  // namespace imgtest
