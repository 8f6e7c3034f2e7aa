// The virtual devices of input tests: a 2 s 320 x 240 test clip made by
// ffmpeg in the test's folder, played by the camera "Cam", and the
// microphone "Mic"; PLV_VIRTUAL_DEVICES names their list until the test
// clears it. Call from SetUp (a fatal failure ends it).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/common/RunProgram.h"

namespace plvtest {

// The device path of the virtual camera "Cam".
inline constexpr char16_t kVirtualCameraPath[] = u"\\\\?\\plv-virtual#camera#1#{860BB310-5D01-11D0-BD3B-00A0C911CE86}";

inline void UseVirtualCameraDevices(const std::filesystem::path& dir) {
  const std::string clip = (dir / "clip.mp4").string();
  ASSERT_EQ(0, RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                           "testsrc=size=320x240:rate=30:duration=2", "-pix_fmt", "yuv420p", clip}));
  std::ofstream((dir / "devices.txt").string())
      << "camera \"Cam\" clip=" << clip << " formats=YUY2:320x240 rate=30\nmic \"Mic\" tone=1000\n";
  setenv("PLV_VIRTUAL_DEVICES", (dir / "devices.txt").c_str(), 1);
}

}  // namespace plvtest
