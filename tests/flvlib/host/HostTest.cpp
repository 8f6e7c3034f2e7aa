// A host built against the library's public header alone and linked only
// with libGlintra_8_Video_Extension.so.
#include <gtest/gtest.h>

#include <cctype>

#include <filesystem>
#include <fstream>
#include <string>

#include "FLVCore.h"
#include "tests/common/RunProgram.h"

namespace {

// Looks at the library before any Initialize: both containers are empty and Uninitialize is
// refused. It has to stay ahead of the tests below, which initialise the library in the same
// process.
TEST(FlvHostTest, LoadingRanNoSetUp) {
  EXPECT_TRUE(FLVCore::Source::s_SubclassRegistry.empty());
  EXPECT_TRUE(FLVCore::s_Presets.empty());
  EXPECT_EQ(FLVCore::Uninitialize(), FLVCore::kErrWrongState);
}

TEST(FlvHostTest, InitializeFormsAndDescriptions) {
  EXPECT_EQ(FLVCore::Initialize(nullptr), 0u);
  // The presets are filled in by Initialize; the test above saw them empty.
  EXPECT_EQ(FLVCore::s_Presets.size(), 7u);
  std::u16string text = u"x";
  FLVCore::GetErrorDescription(0xDEAD0005, text);
  EXPECT_TRUE(text.empty());  // no host module: no strings

  // Settings go from this encoder to two others, once as a binary blob and once as base64 text, to
  // show that both forms can be read back.
  FLVCore::Encoder encoder(nullptr, 0);
  FLVCore::EncodingSettings* s = nullptr;
  ASSERT_EQ(encoder.GetParameters(&s, FLVCore::Encoder::kWithSourceFields), 0u);
  s->videoBitrate = 123000;
  s->cuePoints.resize(1);
  s->cuePoints[0].name = "cue";
  s->cuePoints[0].time = 10;
  encoder.SetParameters(s, FLVCore::Encoder::kWithSourceFields);
  // Releases the settings and sets the caller's pointer to null.
  encoder.FreeParameters(&s);
  EXPECT_EQ(s, nullptr);

  std::string base64;
  ASSERT_EQ(encoder.GetParameters(base64, 0), 0u);
  unsigned char* blob = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(encoder.GetParameters(&blob, &size, 0), 0u);
  FLVCore::Encoder other(nullptr, 0);
  ASSERT_EQ(other.SetParameters(blob, size, 0), 0u);
  // The blob is released before the other encoder is read, so that encoder must have kept its own
  // copy of the values.
  encoder.FreeParameters(&blob);
  FLVCore::EncodingSettings* copy = nullptr;
  other.GetParameters(&copy, FLVCore::Encoder::kWithSourceFields);
  EXPECT_EQ(copy->videoBitrate, 123000u);
  // The blob was written with flags 0 and still carries the cue point; the flag is passed only
  // when reading the settings back.
  ASSERT_EQ(copy->cuePoints.size(), 1u);
  EXPECT_EQ(copy->cuePoints[0].name, "cue");
  other.FreeParameters(&copy);

  FLVCore::Encoder fromText(nullptr, 0);
  ASSERT_EQ(fromText.SetParameters(base64, 0), 0u);
  std::u16string description;
  fromText.DescribeEncodingSettings(description);
  EXPECT_EQ(description, u"Glintra 8 - Custom Quality");
  EXPECT_EQ(FLVCore::Uninitialize(), 0u);
}

// The host encodes a clip ffmpeg makes through the exported classes only.
TEST(FlvHostTest, EncodesAClip) {
  const std::string dir = std::string(PLV_BINARY_DIR) + "/flvlib_host_encode";
  std::filesystem::create_directories(dir);
  const std::string in = dir + "/clip.avi", out = dir + "/clip.flv";
  // This comes before Initialize, so a skip leaves no library state behind for the next test.
  if (plvtest::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=1",
                           "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=22050:duration=1", "-c:v",
                           "rawvideo", "-pix_fmt", "bgr24", "-c:a", "pcm_s16le", in}) != 0)
    GTEST_SKIP() << "ffmpeg is missing";
  ASSERT_EQ(FLVCore::Initialize(nullptr), 0u);
  FLVCore::Source* source = nullptr;
  ASSERT_EQ(FLVCore::Source::Factory(&source, in.c_str()), 0u);
  FLVCore::Destination* destination = nullptr;
  ASSERT_EQ(FLVCore::Destination::Factory(&destination, out.c_str()), 0u);
  {
    // The inner scope destroys the encoder while the source and destination it was given still
    // exist; both are deleted only afterwards. Close runs before ffprobe opens the file.
    FLVCore::Encoder encoder(nullptr, 0);
    ASSERT_EQ(encoder.SetSource(source), 0u);
    encoder.SetDestination(destination);
    EXPECT_EQ(encoder.Encode(), 0u);
    EXPECT_EQ(destination->Close(), 0u);
  }
  delete destination;
  delete source;
  EXPECT_EQ(FLVCore::Uninitialize(), 0u);
  std::vector<std::string> lines;
  plvtest::RunProgramLines({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", out},
                           dir + "/probe.txt", &lines);
  // One codec name is printed per stream, so two lines mean that video and audio both reached the
  // file.
  EXPECT_EQ(lines.size(), 2u);
}

TEST(FlvHostTest, OnlyTheFLVCoreFamiliesAreExported) {
  const std::string lib = std::string(PLV_BINARY_DIR) + "/bin/libGlintra_8_Video_Extension.so";
  const std::string out = std::string(PLV_BINARY_DIR) + "/flvlib_host_nm.txt";
  std::vector<std::string> lines;
  ASSERT_EQ(plvtest::RunProgramLines({"nm", "-D", "--defined-only", "-C", lib}, out, &lines), 0);
  ASSERT_FALSE(lines.empty());
  bool hasInitialize = false;
  for (const std::string& line : lines) {
    // Local entries of the dynamic table (vague-linkage library objects the
    // version script made local) are not exported.
    const size_t type = line.find(' ') + 1;
    // Lower case means a local symbol, except for u, v and w, which nm also uses for unique and
    // weak symbols that are visible outside.
    if (type > 0 && type < line.size() && std::islower(static_cast<unsigned char>(line[type])) &&
        line[type] != 'u' && line[type] != 'v' && line[type] != 'w')
      continue;
    EXPECT_NE(line.find("FLVCore::"), std::string::npos) << line;
    // The FLVCore:: test alone would let FLVCore::FLVEncoder:: members through, so internal names
    // are looked for separately.
    for (const char* internal : {"Mp3Enc", "Uci", "AmfBuffer", "plv::", "LoadStringW", "FLVEncoder::"})
      EXPECT_EQ(line.find(internal), std::string::npos) << line;
    hasInitialize |= line.find("FLVCore::Initialize(") != std::string::npos;
  }
  // Shows that the list holds the real interface, since the checks in the loop only forbid names.
  EXPECT_TRUE(hasInitialize);
}

}  // namespace
