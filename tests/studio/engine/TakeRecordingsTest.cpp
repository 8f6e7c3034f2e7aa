// Recording onto an existing take: each stored stream is continued by a
// grabber of its own kind (a video-only recording onto a sound-only take gets
// a new video stream), and blocks a killed recording left are cut off.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dshow/DShowTypes.h"
#include "platform/win32/WideChar.h"
#include "studio/engine/TakeFiles.h"
#include "studio/properties/PropertySetFile.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

class TakeRecordings : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    if (!fs::exists(tool_)) GTEST_SKIP() << "plvtool is not built";
    if (plvtest::RunProgram({"sh", "-c", "command -v ffmpeg >/dev/null"}) != 0) GTEST_SKIP() << "no ffmpeg";
  }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  int Ff(std::vector<std::string> args) {
    args.insert(args.begin(), {"ffmpeg", "-v", "error", "-y"});
    return plvtest::RunProgram(args);
  }
  int Record(const std::string& source, const std::string& index) {
    return plvtest::RunProgram({tool_.string(), "take", "record", P("take"), source, "--seconds", "1", "--index", index},
                               P("out.txt"));
  }
  // The major type of each stream file the descriptor names.
  std::vector<GUID> Kinds() {
    std::vector<GUID> kinds;
    IQBPropertySet* descriptor = nullptr;
    if (FAILED(OpenTakeSource(Utf8ToUtf16(P("take")).c_str(), &descriptor))) return kinds;
    for (uint32_t i = 0; i < TakeStreamCount(descriptor); ++i) {
      std::u16string id;
      TakeFileBytes file;
      AM_MEDIA_TYPE type{};
      std::vector<uint8_t> format;
      int64_t dataStart = 0;
      EXPECT_TRUE(ReadTakeStreamId(descriptor, i, &id)) << i;
      EXPECT_EQ(file.Open(Utf8ToUtf16(P("take")) + u"." + id), S_OK) << i;
      EXPECT_EQ(ReadTakeStreamHeader(file, &type, &format, &dataStart), S_OK) << i;
      kinds.push_back(type.majortype);
    }
    descriptor->Release();
    return kinds;
  }
  fs::path tool_ = fs::path(PLV_BINARY_DIR) / "bin" / "plvtool";
};

TEST_F(TakeRecordings, EachStreamKeepsItsKindAcrossRecordings) {
  ASSERT_EQ(Ff({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-c:a", "pcm_s16le",
                P("sound.wav")}),
            0);
  ASSERT_EQ(Ff({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-c:v", "rawvideo", "-pix_fmt",
                "yuyv422", P("video.avi")}),
            0);
  ASSERT_EQ(Record(P("sound.wav"), "0"), 0) << plvtest::ReadWholeFile(P("out.txt"));
  const std::string sound = Get("take.stream0");
  ASSERT_EQ(Kinds(), std::vector<GUID>{MEDIATYPE_Audio});
  ASSERT_EQ(Record(P("video.avi"), "1"), 0) << plvtest::ReadWholeFile(P("out.txt"));
  EXPECT_EQ(Kinds(), (std::vector<GUID>{MEDIATYPE_Audio, MEDIATYPE_Video}));
  EXPECT_EQ(Get("take.stream0"), sound);
  // A third recording of sound continues the sound stream.
  ASSERT_EQ(Record(P("sound.wav"), "2"), 0) << plvtest::ReadWholeFile(P("out.txt"));
  EXPECT_EQ(Kinds(), (std::vector<GUID>{MEDIATYPE_Audio, MEDIATYPE_Video}));
  EXPECT_GT(Get("take.stream0").size(), sound.size());
}

// A recording killed after writing blocks but before saving its descriptor
// leaves them unreferenced: the next recording cuts them off and starts its
// take where the known ones end.
TEST_F(TakeRecordings, TheNextRecordingCutsBlocksNoTakeRefersTo) {
  ASSERT_EQ(Ff({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-c:a", "pcm_s16le",
                P("sound.wav")}),
            0);
  ASSERT_EQ(Record(P("sound.wav"), "0"), 0) << plvtest::ReadWholeFile(P("out.txt"));
  const uintmax_t known = fs::file_size(P("take.stream0"));
  {
    std::ofstream tail(P("take.stream0"), std::ios::binary | std::ios::app);
    tail << std::string(250000, '\x5a');
  }
  ASSERT_EQ(Record(P("sound.wav"), "1"), 0) << plvtest::ReadWholeFile(P("out.txt"));
  IQBPropertySet* descriptor = nullptr;
  ASSERT_EQ(OpenTakeSource(Utf8ToUtf16(P("take")).c_str(), &descriptor), S_OK);
  IQBPropertySet* index = TakeStreamIndexSet(descriptor, 0);
  ASSERT_NE(index, nullptr);
  TakeStreamIndex takes;
  ASSERT_EQ(ReadTakeStreamIndex(index, &takes), S_OK);
  index->Release();
  descriptor->Release();
  ASSERT_EQ(takes.takes.size(), 2u);
  EXPECT_EQ(takes.takes[1].firstOffset, static_cast<int64_t>(known));
  EXPECT_LT(fs::file_size(P("take.stream0")), 2 * known);
}

}  // namespace
