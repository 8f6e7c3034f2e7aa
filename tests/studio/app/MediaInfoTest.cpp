/*
 * Checks the facts read from media files, such as picture size and duration, and the texts
 * ShellItemInfo builds from them for display. QBV movies are written in memory by the studio's own
 * module, while AVI, sound and PNG files are made by ffmpeg, and tests that need it are skipped
 * where it is not installed. Durations of the ffmpeg clips are compared with what ffprobe reports.
 * Damaged files, missing files and pipes must give failure codes and leave the facts unset.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unicode/uloc.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/win32/WideChar.h"
#include "studio/app/MediaFileInfo.h"
#include "studio/app/ShellItemInfo.h"
#include "studio/core/ClassRegistry.h"
#include "studio/imaging/FrameCodec.h"
#include "studio/imaging/ImageModules.h"
#include "studio/imaging/QbvMovie.h"
#include "studio/properties/StaticRegistrations.h"

#include "tests/common/TempFolder.h"
#include "tests/studio/imaging/MemoryStream.h"

namespace {

class MediaInfo : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    plvtest::TempFolderTest::SetUp();
    setenv("PLOVORA_PACK_PATH", (std::string(PLV_BINARY_DIR) + "/bin").c_str(), 1);
    RegisterAllStatics();
    RegisterImagingStatics();
    UErrorCode status = U_ZERO_ERROR;
    // Size texts follow ICU's default locale, so it is fixed here to give the expected commas and
    // points on machines set up differently.
    uloc_setDefault("en_US", &status);
  }
  // Runs a command line of fixed words (no user text); false when it fails.
  bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
  // Returns the duration in seconds of the first stream of the given kind, "v" for video or "a"
  // for audio. The ffprobe options print the bare number without key or section, so one fscanf is
  // enough. The result is -1 when ffprobe cannot be started or prints no number.
  double Probe(const std::string& file, const char* kind) {
    const std::string cmd = "ffprobe -v error -select_streams " + std::string(kind) +
                            ":0 -show_entries stream=duration -of default=nw=1:nk=1 '" + (dir_ / file).string() + "'";
    FILE* out = popen(cmd.c_str(), "r");
    double value = -1;
    if (out) {
      if (std::fscanf(out, "%lf", &value) != 1) value = -1;
      pclose(out);
    }
    return value;
  }
  static bool HaveFfmpeg() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }
};

TEST_F(MediaInfo, SizeTextsByUnit) {
  struct Case {
    int64_t size;
    const char16_t* text;
  };
  // The unit changes exactly at a power of 1024: 1023 is still bytes, and 1536 / 1024 gives 1.5
  // Kb. Gb is the largest unit, so 2 << 40 bytes shows as 2,048.0 Gb. The singular "byte" is used
  // for 1.
  const Case cases[] = {
      {0, u"Empty"},           {1, u"1.0 byte"},          {1023, u"1,023.0 bytes"},
      {1024, u"1.0 Kb"},       {1536, u"1.5 Kb"},         {5 * 1048576LL, u"5.0 Mb"},
      {2LL << 40, u"2,048.0 Gb"},
  };
  for (const Case& c : cases) {
    ShellItemInfo item;
    item.size = c.size;
    EXPECT_EQ(item.FormatSize(), S_OK) << c.size;
    EXPECT_EQ(item.sizeText, c.text) << c.size;
  }
  ShellItemInfo unknown;
  // An item whose size was not set fails instead of being shown as "Empty".
  EXPECT_EQ(unknown.FormatSize(), E_FAIL);

  UErrorCode status = U_ZERO_ERROR;
  uloc_setDefault("de_DE", &status);
  ShellItemInfo german;
  german.size = 1023;
  german.FormatSize();
  EXPECT_EQ(german.sizeText, u"1.023,0 bytes");
  // The ICU default is shared by the whole process, so it is put back before other code formats
  // numbers.
  uloc_setDefault("en_US", &status);
}

// A movie of `frames` pictures written by the studio's own movie module.
std::vector<uint8_t> WriteQbv(uint32_t frames, uint32_t w, uint32_t h, float rate) {
  const QbvAtoms& atoms = GetQbvAtoms();
  imgtest::MemoryStream* stream = imgtest::MemoryStream::Create();
  IQBImageIO* module = nullptr;
  IQBPropertySet* header = nullptr;
  IQBPropertySet* options = nullptr;
  EXPECT_EQ(QBCreateInstance(CLSID_QBImageIO_QBV, IID_IQBImageIO, reinterpret_cast<void**>(&module)), S_OK);
  EXPECT_EQ(CreatePropertySet(&header), S_OK);
  EXPECT_EQ(CreatePropertySet(&options), S_OK);
  header->SetProp(QBATOM_GUID, 0, atoms.codecCompressor, &CLSID_QBCodec_RAW, sizeof(GUID));
  header->SetProp(QBATOM_GUID, 0, atoms.codecDecompressor, &CLSID_QBCodec_RAW, sizeof(GUID));
  header->SetProp(QBATOM_FLOAT32, 0, atoms.rate, &rate, 4);
  // The header travels inside the options as a property set value, so what is passed is the
  // address of the pointer and the pointer's size. Codec and rate must be in place before Attach
  // receives the options.
  options->SetProp(QBATOM_PROPERTYSET, 0, atoms.header, &header, sizeof(header));
  EXPECT_EQ(module->Attach(stream, options), S_OK);
  ImageBuffer picture;
  picture.width = w;
  picture.height = h;
  picture.format = PixelFormat::A8R8G8B8;
  picture.bytesPerPixel = 4;
  // Size, format and stride alignment come first because AllocatePixels takes no arguments and
  // works from the buffer's own fields.
  picture.SetStrideAlignment(4);
  picture.AllocatePixels();
  for (uint32_t i = 0; i < frames; ++i) EXPECT_EQ(module->Write(&picture, nullptr), S_OK);
  module->Release();  // writes the header back
  options->Release();
  header->Release();
  // The bytes are copied after the module's release has completed the header and before the stream
  // itself is released.
  std::vector<uint8_t> bytes = stream->Data();
  stream->Release();
  return bytes;
}

TEST_F(MediaInfo, MovieHeaderGivesSizeAndDuration) {
  const std::vector<uint8_t> movie = WriteQbv(10, 48, 32, 25.0f);
  Put("clip.QBV", std::string(movie.begin(), movie.end()));
  MediaFileInfo info;
  ASSERT_EQ(info.Read(W("clip.QBV").c_str()), S_OK);
  EXPECT_EQ(info.width, 48);
  EXPECT_EQ(info.height, 32);
  EXPECT_NEAR(info.videoDuration, 0.4, 1e-6);  // 10 frames at 25 per second
  ShellItemInfo item;
  item.path = W("clip.QBV");
  item.LoadFileInfo(true);
  // The last field counts thirtieths of a second whatever the movie's own rate: 0.4 s x 30 = 12,
  // although the clip holds 10 frames.
  EXPECT_NE(item.details.find(u"00:00.12 (mm:ss.ff)"), std::u16string::npos) << Utf16ToUtf8(item.details);
  EXPECT_NE(item.details.find(u"48 x 32"), std::u16string::npos) << Utf16ToUtf8(item.details);

  // A cut-off header, and another file type under the movie extension: errors, no crash.
  Put("short.qbv", std::string(movie.begin(), movie.begin() + 100));
  Put("text.qbv", "not a movie");
  for (const char* name : {"short.qbv", "text.qbv"}) {
    MediaFileInfo bad;
    EXPECT_TRUE(FAILED(bad.Read(W(name).c_str()))) << name;
    EXPECT_EQ(bad.width, 0) << name;
  }
}

TEST_F(MediaInfo, FolderGetsOnlyItsKindAndMissingFileNoSize) {
  ShellItemInfo folder;
  folder.path = W("");
  // The folder attribute decides the kind. Details stay empty even though full information was
  // asked for.
  folder.attributes = SFGAO_FOLDER;
  folder.LoadFileInfo(true);
  EXPECT_EQ(folder.kind, u"Folder");
  EXPECT_EQ(folder.details, u"");

  ShellItemInfo missing;
  missing.path = W("gone.avi");
  EXPECT_EQ(missing.LoadFileInfo(true), E_FAIL);
  EXPECT_EQ(missing.size, -1);
  EXPECT_EQ(missing.sizeText, u"");
  // The kind comes from the extension, so it is known even when the file cannot be found.
  EXPECT_EQ(missing.kind, u"Video");
}

TEST_F(MediaInfo, DurationsOfClipsMadeByFfmpegMatchFfprobe) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string d = dir_.string();
  ASSERT_TRUE(Run("ffmpeg -loglevel error -f lavfi -i testsrc=duration=90.5:size=64x48:rate=30 -c:v mpeg4 '" + d +
                  "/clip.avi'"));
  ASSERT_TRUE(Run("ffmpeg -loglevel error -f lavfi -i sine=duration=3.25 '" + d + "/tone.wav'"));
  // The second command lets ffmpeg choose its own MP3 encoder when libmp3lame is not built in.
  ASSERT_TRUE(Run("ffmpeg -loglevel error -f lavfi -i sine=duration=2 -c:a libmp3lame '" + d + "/tone.mp3'") ||
              Run("ffmpeg -loglevel error -f lavfi -i sine=duration=2 '" + d + "/tone.mp3'"));

  MediaFileInfo clip(W("clip.avi").c_str());
  EXPECT_EQ(clip.fileType, 1);
  // The tolerance is one frame at the clip's 30 frames per second.
  EXPECT_NEAR(clip.videoDuration, Probe("clip.avi", "v"), 1.0 / 30);
  ShellItemInfo item;
  item.path = W("clip.avi");
  EXPECT_EQ(item.LoadFileInfo(true), S_OK);
  EXPECT_EQ(item.kind, u"Video");
  // 90.5 s is 1 minute and 30 seconds, and the remaining 0.5 s x 30 gives 15. The text ends in a
  // space and, unlike the one for the QBV movie, carries no picture size.
  EXPECT_EQ(item.details, u"01:30.15 (mm:ss.ff) ");
  EXPECT_FALSE(item.dateText.empty());

  for (const char* name : {"tone.wav", "tone.mp3"}) {
    MediaFileInfo tone(W(name).c_str());
    EXPECT_EQ(MediaFileInfo::KindOf(tone.fileType), MediaFileInfo::Kind::kAudio) << name;
    EXPECT_NEAR(tone.audioDuration, Probe(name, "a"), 0.05) << name;
    // A negative duration means that there is no such stream, so a sound file must keep it for
    // video.
    EXPECT_LT(tone.videoDuration, 0) << name;
  }
}

TEST_F(MediaInfo, PictureSizeAndBadInput) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  ASSERT_TRUE(Run("ffmpeg -loglevel error -f lavfi -i color=c=red:size=40x30 -frames:v 1 '" + dir_.string() +
                  "/p.png'"));
  ShellItemInfo picture;
  picture.path = W("p.png");
  picture.LoadFileInfo(true);
  EXPECT_EQ(picture.kind, u"Image");
  EXPECT_EQ(picture.details, u"40 x 30 (width x height)");

  // A file libavformat refuses and a FIFO: failure codes, no facts, no wait.
  Put("junk.avi", std::string(3000, '\x5a'));
  MediaFileInfo junk;
  EXPECT_TRUE(FAILED(junk.Read(W("junk.avi").c_str())));
  EXPECT_LT(junk.videoDuration, 0);
  // Opening a FIFO for reading blocks until a writer appears, and none does here. Read has to
  // refuse it by its file type, or the test would hang.
  ASSERT_EQ(mkfifo((dir_ / "pipe.mp3").c_str(), 0600), 0);
  MediaFileInfo pipe;
  EXPECT_TRUE(FAILED(pipe.Read(W("pipe.mp3").c_str())));
  ASSERT_EQ(mkfifo((dir_ / "pipe.png").c_str(), 0600), 0);
  EXPECT_TRUE(FAILED(pipe.Read(W("pipe.png").c_str())));
  EXPECT_EQ(pipe.width, 0);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "junk.avi"));
}

}  // namespace
