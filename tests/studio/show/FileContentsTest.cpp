// Sound and video file contents on the headless engine, over clips made by
// ffmpeg at test time: what Prepare takes from the media server, where
// Execute places the picture or the sound, backgrounds, muted video, frozen
// key backgrounds and in points.
#include <gtest/gtest.h>

#include <cstring>
#include <chrono>
#include <memory>
#include <thread>
#include <string>

#include "platform/win32/WideChar.h"
#include "studio/control/SplineFactory.h"
#include "studio/engine/AudioSource.h"
#include "studio/engine/MediaServerInterfaces.h"
#include "studio/engine/VideoObjectInterfaces.h"
#include "studio/show/Actions.h"
#include "studio/show/AudioContent.h"
#include "studio/show/HeadlessEngine.h"
#include "studio/show/ImageContent.h"
#include "studio/show/CloneContent.h"
#include "studio/show/ShowHost.h"
#include "studio/show/VideoContent.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"
#include "tests/studio/show/ShowTestSupport.h"

using namespace showtest;

namespace {

class FileContents : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    // The override hides the base class's SetUp, so it has to be called here.
    TempFolderTest::SetUp();
    // The shell's "command -v" fails when ffmpeg is not installed, and a skip in SetUp keeps the
    // test body from running.
    if (plvtest::RunProgram({"sh", "-c", "command -v ffmpeg >/dev/null"}) != 0) GTEST_SKIP() << "no ffmpeg";
    ASSERT_EQ(RegisterSplineFactory(), 0);
  }

  // A 4-second clip at 25 frames per second with a 1 kHz tone.
  std::u16string Clip(bool video, bool audio) {
    // The name tells the streams apart: "v.avi", "a.avi" or "va.avi".
    const std::string name = std::string(video ? "v" : "") + (audio ? "a" : "") + ".avi";
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y"};
    if (video) args.insert(args.end(), {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=4"});
    if (audio) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=4"});
    // ffmpeg applies options to the next file named, so both inputs must be listed before the
    // first codec option, which belongs to the output.
    if (video) args.insert(args.end(), {"-c:v", "mpeg4"});
    if (audio) args.insert(args.end(), {"-c:a", "pcm_s16le"});
    args.push_back((dir_ / name).string());
    // ASSERT cannot be used in a function that returns a value, so a failed run is recorded and
    // the path is returned anyway.
    EXPECT_EQ(plvtest::RunProgram(args), 0);
    return W(name);
  }

  // Reads the media server's current state. Without a server the result is all zeros, so a check
  // for a nonzero value fails instead of crashing.
  static QBMediaInfo Info(CQBContent& content) {
    QBMediaInfo info{};
    IQBAVS1_MediaServer* server = content.GetMediaServer();
    if (!server) return info;
    // The info is refreshed before it is read; otherwise it could describe an earlier state.
    server->Update();
    IQBPropertySet* set = nullptr;
    server->GetPropertySet(&set);
    int32_t type = 0;
    // The length goes in as the size of the buffer.
    uint32_t length = sizeof(info);
    set->GetProp(&type, 0, A("mediaInfo"), &info, &length);
    set->Release();
    return info;
  }

  static float SourceVolume(CQBContent& content) {
    IQBPropertySet* set = nullptr;
    // -1 stands for a missing source, so that it cannot pass for the volume 0 of a muted one.
    if (!content.GetAudioSource() || content.GetAudioSource()->GetPropertySet(&set) != 0) return -1;
    const float volume = ReadAs<float>(set, "Volume");
    set->Release();
    return volume;
  }

  // As a fixture member the host outlives the contents that the test bodies create on the stack
  // with a pointer to it.
  HeadlessShowHost host;
};

TEST_F(FileContents, PrepareTakesTheMediaFactsAndResetReleasesTheServer) {
  const std::u16string clip = Clip(true, true);
  CQBContentVid video(&host, 2);
  video.SetPath(&clip, false);
  IQBPropertySet* set = video.GetPropertySet();
  // SetPath alone fills in the times, in units of 100 nanoseconds: 4 seconds are 40000000. It
  // leaves no media server behind; that comes with Prepare.
  EXPECT_EQ(ReadAs<int64_t>(set, "Length"), 40000000);
  EXPECT_EQ(ReadAs<int64_t>(set, "InPoint"), 0);
  EXPECT_EQ(ReadAs<int64_t>(set, "OutPoint"), 40000000);
  EXPECT_EQ(video.GetMediaServer(), nullptr);
  EXPECT_DOUBLE_EQ(video.GetLengthSeconds(true), 4.0);

  ASSERT_EQ(video.Prepare(1, 1), 0);
  EXPECT_EQ(video.RunState(), kContentPrepared);
  EXPECT_TRUE(video.HasAudio());
  video.RefreshPosition();
  EXPECT_EQ(ReadAs<double>(set, "Framerate"), 25.0);
  ASSERT_EQ(video.Execute(1, 1, 1), 0);
  // Execute puts the content itself into the grid at the layer and slot it was given.
  EXPECT_EQ(host.LayerGrid()->GetObject(1, 1), &video);
  EXPECT_NE(video.GetVideoObject(), nullptr);
  EXPECT_EQ(video.Reset(), 0);
  // Reset gives up the media server but not the video object, so code after a Reset must not take
  // a video object as a sign that media is open.
  EXPECT_EQ(video.GetMediaServer(), nullptr);
  EXPECT_EQ(video.RunState(), kContentReset);
  EXPECT_NE(video.GetVideoObject(), nullptr) << "the video object stays until destruction";
  set->Release();
}

TEST_F(FileContents, NewSoundPlaysAtHalfVolumeAndRegistersWithoutAPlace) {
  const std::u16string clip = Clip(false, true);
  CQBContentAud sound(&host, 8);
  IQBPropertySet* set = sound.GetPropertySet();
  EXPECT_FLOAT_EQ(ReadAs<float>(set, "Volume"), 0.5f);
  EXPECT_EQ(ReadAs<GUID>(set, "File_Type"), kAudioContentFileType);
  sound.SetPath(&clip, false);
  // Execute is called without a Prepare before it and has to do that work itself.
  ASSERT_EQ(sound.Execute(1, 1, 0), 0);
  EXPECT_FLOAT_EQ(SourceVolume(sound), 0.5f);
  // Both start at 0, so the -1 below is really written: a sound is registered in the grid but
  // takes no layer, even though it was executed for (1, 1).
  int32_t layer = 0, slot = 0;
  EXPECT_TRUE(host.LayerGrid()->FindObject(&sound, &layer, &slot));
  EXPECT_EQ(layer, -1);
  // A second Execute keeps the registration.
  ASSERT_EQ(sound.Execute(1, 1, 0), 0);
  EXPECT_EQ(host.LayerGrid()->ActiveCount(), 1);
  // Muting the sound writes 0 into the source.
  sound.SetAudioMuted(true);
  EXPECT_FLOAT_EQ(SourceVolume(sound), 0.0f);
  sound.Reset();
  set->Release();
}

TEST_F(FileContents, AVideoOnTheBackgroundLayerLoopsSilently) {
  const std::u16string clip = Clip(true, true);
  CQBContentVid video(&host, 2);
  video.SetPath(&clip, false);
  ASSERT_EQ(video.Start(0, 0, 0), 0);
  IQBPropertySet* set = video.GetPropertySet();
  // Layer 0 is the background. Starting there sets the volume to 0 in the content's own properties
  // as well as in the live audio source checked below.
  EXPECT_FLOAT_EQ(ReadAs<float>(set, "Volume"), 0.0f);
  EXPECT_EQ(video.GetMediaSettingsFlag(), 1);
  EXPECT_FLOAT_EQ(SourceVolume(video), 0.0f);
  set->Release();
  video.Reset();
}

TEST_F(FileContents, AMutedVideoOnlySoundsAndAFrozenOneIsNotRun) {
  const std::u16string clip = Clip(true, true);
  {
    CQBContentVid video(&host, 2);
    video.SetPath(&clip, false);
    IQBPropertySet* set = video.GetPropertySet();
    Write(set, "MuteVideo", QBATOM_INT32, int32_t{1});
    set->Release();
    ASSERT_EQ(video.Start(1, 2, 0), 0);
    // With its picture muted the video leaves the requested place empty, yet it is still
    // registered, under layer -1 like a plain sound.
    EXPECT_EQ(host.LayerGrid()->GetObject(1, 2), nullptr);
    int32_t layer = 0, slot = 0;
    EXPECT_TRUE(host.LayerGrid()->FindObject(&video, &layer, &slot));
    EXPECT_EQ(layer, -1);
    video.Reset();
  }
  CQBContentVid frozen(&host, 2);
  frozen.SetPath(&clip, false);
  IQBPropertySet* set = frozen.GetPropertySet();
  // The freeze time is 1 second in units of 100 nanoseconds. It is written before Start, which has
  // to leave the media paused.
  Write(set, "FreezeTime", QBATOM_INT64, int64_t{10000000});
  set->Release();
  EXPECT_TRUE(frozen.CanPreload(2, 1));
  ASSERT_EQ(frozen.Start(2, 1, 1), 0);
  EXPECT_EQ(Info(frozen).paused, 1) << "a key background stays still";
  frozen.Reset();
}

TEST_F(FileContents, ASoundWithAnInPointIsSoughtThereFirst) {
  const std::u16string clip = Clip(false, true);
  CQBContentAud sound(&host, 8);
  sound.SetPath(&clip, false);
  IQBPropertySet* set = sound.GetPropertySet();
  // An in point of 2 seconds. Prepare must already have moved the media there, before anything is
  // executed.
  Write(set, "InPoint", QBATOM_INT64, int64_t{20000000});
  set->Release();
  ASSERT_EQ(sound.Prepare(1, 1), 0);
  EXPECT_EQ(Info(sound).position, 20000000);
  set = sound.GetPropertySet();
  // The length runs from in point to out point. The out point is read back because a sound file's
  // length need not be exactly 4 seconds.
  EXPECT_DOUBLE_EQ(sound.GetLengthSeconds(true), (ReadAs<int64_t>(set, "OutPoint") - 20000000) / 1e7);
  set->Release();
  sound.Reset();
}

TEST_F(FileContents, AMissingFileFailsPrepareAndLeavesNoServer) {
  const std::u16string missing = W("absent.avi");
  CQBContentVid video(&host, 2);
  video.SetPath(&missing, false);
  // A failed Prepare has to leave neither a media server nor an audio source, and the Execute that
  // follows must fail as well without taking a place in the grid.
  EXPECT_LT(video.Prepare(1, 1), 0);
  EXPECT_EQ(video.GetMediaServer(), nullptr);
  EXPECT_EQ(video.GetAudioSource(), nullptr);
  EXPECT_LT(video.Execute(1, 1, 1), 0);
  EXPECT_EQ(host.LayerGrid()->GetObject(1, 1), nullptr);
  // Media paths are local files only.
  const std::u16string remote = u"http://127.0.0.1:9/clip.avi";
  CQBContentAud sound(&host, 8);
  sound.SetPath(&remote, false);
  EXPECT_LT(sound.Prepare(1, 1), 0);
  EXPECT_EQ(sound.GetMediaServer(), nullptr);
}

TEST_F(FileContents, AClonePlacesTheSourcesPictureAndForgetsADeletedSource) {
  const std::u16string clip = Clip(true, false);
  // Held by a raw pointer so that the source can be deleted below while its clone lives on.
  auto* video = new CQBContentVid(&host, 2);
  video->SetPath(&clip, false);
  ASSERT_EQ(video->Start(1, 0, 0), 0);
  CQBContent* made = nullptr;
  ASSERT_EQ(video->CreateClone(&made), 0);
  std::unique_ptr<CQBContent> clone(made);
  // The clone gets a video object of its own at its own place, but that object shows the very same
  // video source as the original, so the media is opened once.
  ASSERT_EQ(clone->Start(2, 3, 1), 0);
  EXPECT_EQ(host.LayerGrid()->GetObject(2, 3), clone.get());
  ASSERT_NE(clone->GetVideoObject(), nullptr);
  EXPECT_NE(clone->GetVideoObject(), video->GetVideoObject());
  IQBAVS1_VideoSource* shown = nullptr;
  ASSERT_EQ(clone->GetVideoObject()->GetVideoSource(&shown), 0);
  EXPECT_EQ(shown, video->GetVideoSource());  // handed out without a reference
  EXPECT_EQ(clone->GetFullPath(), video->GetFullPath());
  EXPECT_DOUBLE_EQ(clone->GetLengthSeconds(true), 4.0);
  IQBAVS1_MediaServer* server = nullptr;
  EXPECT_EQ(clone->GetMediaServerRef(&server), 0);
  // GetMediaServerRef hands out a reference that must be released. It may succeed and still give
  // null, hence the check.
  if (server) server->Release();

  video->Reset();
  // The clone must notice that its source is gone. From here on it may not touch the old pointer,
  // and it answers from defaults instead.
  delete video;
  // Neutral answers without a source.
  EXPECT_TRUE(clone->FileExists());
  EXPECT_EQ(clone->GetLengthSeconds(true), 0.0);
  EXPECT_EQ(clone->GetVideoSource(), nullptr);
  EXPECT_EQ(clone->GetMediaServerRef(&server), E_FAIL);
  EXPECT_EQ(clone->Reset(), 0);
  EXPECT_EQ(clone->GetVideoObject(), nullptr);
}

TEST_F(FileContents, AnActionsEffectShowsItsVideoInTheEnginesPicture) {
  const std::u16string clip = Clip(true, false);
  CQBActions list(&host);
  auto action = std::make_unique<CQBAction>(&host);
  auto effect = std::make_unique<CQBEffect>(&host);
  IQBPropertySet* set = effect->GetPropertySet();
  Write(set, "FXId", QBATOM_INT32, int32_t{1100});
  set->Release();
  // The entry is added at the place the effect itself names for its incoming source, which is
  // where the action will look for it.
  QBEffectSet* entry = effect->AddEntry(effect->IncomingLayer(), effect->GetSourceVidIndex());
  // The raw pointer stays usable after the moves below: the list holds the action, the action the
  // effect, and the effect the entry with this content.
  auto* video = new CQBContentVid(&host, 2);
  video->SetPath(&clip, false);
  entry->SetContent(video);
  action->SetEffect(std::move(effect));
  list.Add(std::move(action));

  ImageBuffer before;
  ASSERT_EQ(host.HeadlessEngine()->RenderFrame(&before), 0);
  // The action was moved into the list, so it has to be fetched from there.
  CQBAction* a = list.GetAction(0);
  ASSERT_EQ(a->Prepare(), 0);
  ASSERT_EQ(a->Execute(0, &list), 0);
  int32_t layer = -1, slot = -1;
  ASSERT_TRUE(host.LayerGrid()->FindObject(video, &layer, &slot));
  EXPECT_GE(layer, 0) << "executed on the place the entry prepared it for";
  // The paused first frame reaches the picture.
  ImageBuffer frame;
  bool drawn = false;
  // The first picture arrives some time after Execute, so up to 100 frames are rendered with
  // pauses of 20 ms, about 2 seconds of waiting at most. Each frame is sampled at every 16th pixel
  // both ways, and the second byte of a three-byte pixel above 128 counts as drawn.
  for (int i = 0; i < 100 && !drawn; ++i) {
    ASSERT_EQ(host.HeadlessEngine()->RenderFrame(&frame), 0);
    for (uint32_t y = 0; y < frame.height && !drawn; y += 16)
      for (uint32_t x = 0; x < frame.width && !drawn; x += 16) drawn = frame.MemoryRow(y)[3 * x + 1] > 128;
    if (!drawn) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(drawn) << "the video's picture is drawn";
  a->Reset(true);
}

TEST_F(FileContents, AnEffectsWipeReachesTheVideoObjectUntilReset) {
  const std::u16string clip = Clip(true, false);
  ASSERT_EQ(plvtest::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=gray:s=64x64", "-pix_fmt", "gray",
                                 "-frames:v", "1", (dir_ / "wipe.png").string()}),
            0);
  // A wipe pattern: a square grey picture whose levels the wipe draws through.
  const std::u16string picture = W("wipe.png");
  CQBContentImg wipe(&host, contenttype::kWipePattern);
  wipe.SetPath(&picture, false);
  // The wipe picture has to be prepared first, because its video source is handed to the video
  // below.
  ASSERT_EQ(wipe.Prepare(0, 0), 0);
  ASSERT_NE(wipe.GetVideoSource(), nullptr);

  CQBContentVid video(&host, 2);
  video.SetPath(&clip, false);
  // Source and settings are given before Start, which has to carry them over to the video object
  // it creates.
  video.SetWipeSourceObject(wipe.GetVideoSource());
  video.WipeConfig().value = 0.25f;
  video.WipeConfig().count = 3;
  ASSERT_EQ(video.Start(1, 1, 0), 0);
  IQBPropertySet* set = nullptr;
  ASSERT_EQ(video.GetVideoObject()->GetPropertySet(&set), 0);
  Raw config = Read(set, "wipeConfig");
  // The settings arrive as one block of 88 bytes. The value is at offset 0 and the count in the
  // last four bytes, at 84; memcpy reads them without relying on alignment.
  ASSERT_EQ(config.bytes.size(), 88u);
  float value = 0;
  int32_t count = 0;
  std::memcpy(&value, config.bytes.data(), 4);
  std::memcpy(&count, config.bytes.data() + 84, 4);
  EXPECT_FLOAT_EQ(value, 0.25f);
  EXPECT_EQ(count, 3);
  set->Release();
  // The video is reset first, while the wipe source it was given still exists.
  EXPECT_EQ(video.Reset(), 0);
  wipe.Reset();
}

}  // namespace
