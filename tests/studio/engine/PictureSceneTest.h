// Fixture of the transition render tests: a red-blue gradient made by
// ImageMagick on one video object, scenes rendered by plvtool engine render
// and pictures compared by ImageMagick compare.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/TempFolder.h"
#include "tests/studio/engine/EngineTestSupport.h"

class PictureSceneTest : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    if (!std::filesystem::exists(tool_)) GTEST_SKIP() << "plvtool is not built";
    if (!enginetest::HaveTool("convert") || !enginetest::HaveTool("compare")) GTEST_SKIP() << "ImageMagick not installed";
    ASSERT_EQ(0, enginetest::Run({"convert", "-size", "256x192", "gradient:red-blue", "-depth", "8", "-type",
                                  "TrueColor", P("pic.png")}));
  }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  // The picture on object O, then `extra` lines.
  void Render(const std::string& extra, const std::string& out, const std::vector<std::string>& options = {}) {
    std::ofstream(P("scene.txt")) << "output 256 192\nlayer L\nobject O\nsource P image pic.png\nuse O P\n" + extra;
    std::vector<std::string> args = {tool_.string(), "engine", "render", P("scene.txt"), P(out)};
    args.insert(args.end(), options.begin(), options.end());
    EXPECT_EQ(0, enginetest::Run(args, P("stdout.txt"))) << enginetest::ReadText(P("stdout.txt.err"));
  }
  // Pixels of b differing from a by more than `fuzz`.
  long Differing(const std::string& a, const std::string& b, const char* fuzz = "1%") {
    enginetest::Run({"compare", "-fuzz", fuzz, "-metric", "AE", P(a), P(b), "null:"}, P("ae.txt"));
    return std::stol(enginetest::ReadText(P("ae.txt.err")));
  }

  std::filesystem::path tool_ = std::filesystem::path(PLV_BINARY_DIR) / "bin" / "plvtool";
  static constexpr long kPixels = 256 * 192;
};
