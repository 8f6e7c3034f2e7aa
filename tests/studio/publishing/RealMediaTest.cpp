// RealMedia: the encoder wrapper in process (format mappings, output and
// audience settings, summaries, destinations, codec lists, the waits on a
// virtual clock) and publishing end to end through plvtool (studio publish
// with WhatIndex 1, publish real, publish profile), every written file
// checked by ffprobe and decoded by ffmpeg.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/media/RealJob.h"
#include "platform/media/RealSession.h"
#include "platform/win32/Clock.h"
#include "platform/win32/WideChar.h"
#include "studio/publishing/RealWrapper.h"
#include "studio/publishing/RealWriter.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// PLV_BINARY_DIR is a macro the build supplies, so the tool tested is the one from the same build
// tree. RealPublishTest skips its tests when this path does not exist.
const std::string kTool = std::string(PLV_BINARY_DIR) + "/bin/plvtool";

// One audience row for MakeJob. Rows are written as brace lists, so the order of the fields is
// part of every table below: a field put in the middle shifts the values after it. Rates are in
// bits per second.
struct Audience {
  std::string name;
  uint32_t avg, max;
  std::string video, encoding;
  // Written to the job for "vbrQuality" alone, but it also raises the frame rate for each encoding
  // type, so two rows with different qualities can be told apart by rate.
  uint32_t quality;
  std::string audio;  // empty: no audio stream
  uint32_t flavor, audioRate;
  std::string audioMode = "music";
};

// Address and port may be left out of a row. MakeJob then writes neither, and the wrapper reads
// them back as an empty text and 0.
struct Destination {
  std::string type, name, address;
  uint32_t port = 0;
};

// A job of one output profile with the audiences and destinations given.
rp::Bag MakeJob(const std::vector<Audience>& audiences, const std::vector<Destination>& destinations,
                bool withDisableAudio = true, uint32_t width = 320, uint32_t height = 240) {
  // Add returns a reference into the tree. Each reference here is finished with before a sibling
  // is added to the same parent, so the code does not depend on earlier children staying where
  // they are.
  rp::Bag job{"job", {}, {}};
  rp::Bag& out = job.Add("output");
  // With the flag off, the value is left out altogether rather than set to true. That is the case
  // AMissingDisableAudioCountsAsSet needs.
  if (withDisableAudio) out.SetBool("disableAudio", false);
  out.SetUInt("outputWidth", width);
  out.SetUInt("outputHeight", height);
  out.SetString("videoMode", "sharp");
  // The profile's audio mode. An audience's audio stream counts when the mode in its streamContext
  // matches this one, hence the same "music" as the default in Audience.
  out.SetString("audioMode", "music");
  for (const Destination& d : destinations) {
    rp::Bag& b = out.Add("destination");
    b.SetString("pluginType", d.type);
    b.SetString("name", d.name);
    // Derived from the name, so "disk" gives "disk.rm". The destination tests expect exactly this
    // pairing.
    b.SetString("streamname", d.name + ".rm");
    // A pull server waits for players, so its address and port go under the listen names. The
    // other types name a peer, and a row without an address gets no port either.
    if (d.type == "pullServer") {
      b.SetString("listenAddress", d.address);
      b.SetUInt("listenPort", d.port);
    } else if (!d.address.empty()) {
      b.SetString("address", d.address);
      b.SetUInt("port", d.port);
    }
    // The entry is there but empty, to be filled in later: by SetOutputFilename, by --file-output
    // or by NtscJob.
    if (d.type == "fileDestination") b.SetString("filename", "");
  }
  for (const Audience& a : audiences) {
    rp::Bag& b = out.Add("audience");
    b.SetString("name", a.name);
    b.SetUInt("avgBitrate", a.avg);
    b.SetUInt("maxBitrate", a.max);
    // The video stream goes in before the audio stream. NtscJob relies on this when it takes the
    // audience's first stream to change the frame rate.
    rp::Bag& v = b.Add("stream");
    v.SetString("pluginType", "videoStream");
    v.SetString("codecName", a.video);
    v.SetString("encodingType", a.encoding);
    if (a.encoding == "vbrQuality") v.SetUInt("quality", a.quality);
    // Quality 80 gives 15 + 8 = 23 frames per second, 75 gives 22.5 and 0 gives 15. The summary
    // tests look for 23 as the largest rate.
    v.SetDouble("maxFrameRate", 15 + a.quality / 10.0);
    v.SetDouble("maxStartupLatency", 4.5);
    v.SetDouble("maxKeyFrameInterval", 8);
    // An audience without audio ends here with its video stream alone.
    if (a.audio.empty()) continue;
    rp::Bag& s = b.Add("stream");
    s.SetString("pluginType", "audioStream");
    s.SetString("codecName", a.audio);
    s.SetUInt("codecFlavor", a.flavor);
    s.SetUInt("avgBitrate", a.audioRate);
    // The context ties the stream to an audio mode. A row with "voice" in a "music" profile has an
    // audio stream that the wrapper passes over.
    rp::Bag& c = s.Add("streamContext");
    c.SetString("presentationType", "audio-video");
    c.SetString("audioMode", a.audioMode);
  }
  return job;
}

// Makes a string of a zero-terminated text, so EXPECT_EQ compares characters and not addresses.
// The pointer must not be null.
std::u16string U(const char16_t* text) { return text; }

// Gives each test a wrapper with the SDK loaded but no job. Tests call CreateJob themselves,
// usually on a file written by Save, before they ask for settings or encode.
class RealWrapperTest : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // LoadSdk is content with a folder that exists. Nothing is put into it here.
    fs::create_directories(dir_ / "RealDLLs");
    wrapper_ = CreateRealWrapper();
    // A fatal failure in SetUp keeps the test body from running, but TearDown still runs. That is
    // why TearDown checks wrapper_ for null.
    ASSERT_TRUE(wrapper_);
    ASSERT_EQ(S_OK, wrapper_->LoadSdk(W(dir_ / "RealDLLs")));
  }
  void TearDown() override {
    // Released ahead of the base fixture's teardown, because the wrapper's job and output files
    // lie in the folder that fixture provides.
    if (wrapper_) wrapper_->Release();
    TempFolderTest::TearDown();
  }
  static std::u16string W(const fs::path& p) { return Utf8ToUtf16(p.string()); }
  // Writes the job to the test folder and returns its path in the form CreateJob takes. It checks
  // with EXPECT because ASSERT macros cannot be used in a function that returns a value. A test
  // with two jobs alive must pass a second name, or the later file replaces the earlier.
  std::u16string Save(const rp::Bag& job, const std::string& name = "job.rpjf") {
    EXPECT_EQ(S_OK, rp::WriteJobFile((dir_ / name).string(), job));
    return W(dir_ / name);
  }
  // Holds one reference, taken in SetUp and given back in TearDown.
  IQBRealWrapper* wrapper_ = nullptr;
};

TEST_F(RealWrapperTest, LoadingNeedsTheRuntimeFolderAndFillsTheAccessPaths) {
  // A second wrapper takes the failed load, so the fixture's own stays loaded for the comparison
  // below.
  IQBRealWrapper* missing = CreateRealWrapper();
  EXPECT_EQ(E_FAIL, missing->LoadSdk(W(dir_ / "absent")));
  // The failure is remembered: GetLoadResult repeats it, and CreateJob refuses before there is any
  // question of a job file.
  EXPECT_EQ(E_FAIL, missing->GetLoadResult());
  EXPECT_EQ(E_FAIL, missing->CreateJob(u"", false));
  missing->Release();
  EXPECT_EQ(S_OK, wrapper_->GetLoadResult());
  using namespace std::string_literals;
  // The list holds zero-separated entries and ends with a further zero. The s suffix keeps the
  // embedded zeros; a plain literal would be cut at the first. An entry starting with a digit from
  // 0 to 7 would be swallowed by the \0 escape before it.
  EXPECT_EQ("DT_Plugins=C:\\R\\plugins\0DT_Codecs=C:\\R\\codecs\0DT_EncSDK=C:\\R\\tools\0DT_Common=C:\\R\\common\0\0"s,
            RealAccessPaths("C:\\R"));
}

TEST_F(RealWrapperTest, FormatsMapKnownWidthsAndKeepOthers) {
  // Formats do not depend on audiences or destinations, so an empty profile is enough.
  ASSERT_EQ(S_OK, wrapper_->CreateJob(Save(MakeJob({}, {})), false));
  struct Case {
    uint32_t bits, channels, pixelBits;
    // What GetFormats must answer after the row was set. The rows share one wrapper and run in
    // order: the third expects 16, 2 and 24 because the second left them, so moving a row changes
    // what the next unknown one must show.
    uint32_t wantBits, wantChannels, wantPixelBits;
  } const kCases[] = {
      {8, 1, 16, 8, 1, 16},
      {16, 2, 24, 16, 2, 24},
      {24, 6, 12, 16, 2, 24},  // unknown widths leave the formats as they were
      {16, 1, 32, 16, 1, 32},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.bits);
    // Unknown widths are passed over without an error: the call answers S_OK and still takes the
    // rate, size and frame rate.
    ASSERT_EQ(S_OK, wrapper_->SetFormats(22050, c.bits, c.channels, 176, 144, 12.5, c.pixelBits));
    uint32_t rate = 0, bits = 0, channels = 0, width = 0, height = 0, pixel = 0;
    double fps = 0;
    ASSERT_EQ(S_OK, wrapper_->GetFormats(&rate, &bits, &channels, &width, &height, &fps, &pixel));
    EXPECT_EQ(22050u, rate);
    EXPECT_EQ(c.wantBits, bits);
    EXPECT_EQ(c.wantChannels, channels);
    EXPECT_EQ(c.wantPixelBits, pixel);
    EXPECT_EQ(176u, width);
    // 12.5 has an exact binary form, so comparing for equality is sound.
    EXPECT_EQ(12.5, fps);
  }
}

TEST_F(RealWrapperTest, OutputModesRefuseUnknownValuesAfterTheSize) {
  ASSERT_EQ(S_OK, wrapper_->CreateJob(Save(MakeJob({}, {})), false));
  int32_t w = 0, h = 0, video = 0, audio = 0;
  ASSERT_EQ(S_OK, wrapper_->GetOutputSettings(&w, &h, &video, &audio));
  EXPECT_EQ(320, w);
  // Video modes are numbered from 0, and MakeJob's "sharp" reads back as 2.
  EXPECT_EQ(2, video);  // "sharp"
  // Goes through the accepted values, 0 to 3 for video and 0 to 1 for audio. Every setting is read
  // back, so a mode that was merely accepted but not stored would fail.
  for (int32_t mode = 0; mode < 4; ++mode) {
    ASSERT_EQ(S_OK, wrapper_->SetOutputSettings(640, 360, mode, mode % 2));
    ASSERT_EQ(S_OK, wrapper_->GetOutputSettings(&w, &h, &video, &audio));
    EXPECT_EQ(mode, video);
    EXPECT_EQ(mode % 2, audio);
  }
  // Mode 4 is the first beyond the range. The size is stored before the mode is looked at, so the
  // refused call still turns 640x360 into 400x300.
  EXPECT_EQ(E_FAIL, wrapper_->SetOutputSettings(400, 300, 4, 0));
  ASSERT_EQ(S_OK, wrapper_->GetOutputSettings(&w, &h, &video, &audio));
  EXPECT_EQ(400, w);
  EXPECT_EQ(300, h);
  // Here the video mode is valid and the audio mode is the first beyond its range, which shows
  // that the two are checked separately.
  EXPECT_EQ(E_FAIL, wrapper_->SetOutputSettings(400, 300, 0, 2));
}

TEST_F(RealWrapperTest, AudiencesSummariseAndEndWithAClearedRecord) {
  // The rows are chosen so that the summary must draw on different audiences: the low one has the
  // first rates and names, the high one the largest rates and the first non-zero encoding type.
  const rp::Bag job = MakeJob({{"low", 100000, 120000, "rv10", "cbr", 0, "lpcJ", 0, 8000},
                               {"high", 500000, 700000, "rv20", "vbrQuality", 80, "dnet", 2, 128000},
                               {"voice only", 90000, 90000, "rv20", "vbrBitrate", 0, "dnet", 1, 96000, "voice"}},
                              {});
  ASSERT_EQ(S_OK, wrapper_->CreateJob(Save(job), false));
  QBRMEncodingInfo r;
  ASSERT_EQ(S_OK, wrapper_->GetAudienceInfo(&r, 1));
  EXPECT_EQ(U(u"high"), U(r.audienceName));
  EXPECT_EQ(U(u"rv20"), U(r.videoCodecName));
  EXPECT_EQ(U(u"RealVideo G2"), U(r.videoCodecLongName));
  // "vbrQuality" is encoding type 2, while "cbr" is 0. The quality next to it is the job's own
  // value.
  EXPECT_EQ(2, r.encodingType);
  EXPECT_EQ(80, r.quality);
  EXPECT_EQ(320, r.outputWidth);
  EXPECT_EQ(U(u"RealAudio AC-3"), U(r.audioCodecLongName));
  EXPECT_EQ(128000u, r.audioBitrate);
  // The job names a codec, a flavour and a rate, but no channels, sample width or sample rate.
  // These three follow from flavour 2 of "dnet".
  EXPECT_EQ(2u, r.channels);
  EXPECT_EQ(16u, r.bitsPerSample);
  EXPECT_EQ(44100u, r.sampleRate);
  // An audio stream of another audio mode than the profile's does not count.
  ASSERT_EQ(S_OK, wrapper_->GetAudienceInfo(&r, 2));
  EXPECT_EQ(0u, r.audioBitrate);
  EXPECT_EQ(U(u""), U(r.audioCodecName));
  // Filling the record first makes sure a call that leaves it alone cannot pass the comparison
  // with zeros. The cast tells the compiler that writing raw bytes over the type is intended.
  std::memset(static_cast<void*>(&r), 0xA5, sizeof r);
  // Index 3 is one past the last audience. S_FALSE marks the end of the list and is not a failure
  // code, so a caller that tests with FAILED would not stop here.
  EXPECT_EQ(S_FALSE, wrapper_->GetAudienceInfo(&r, 3));
  const std::vector<uint8_t> zero(sizeof r, 0);
  // Compares the whole record including any padding, so it has to be cleared as a block and not
  // field by field.
  EXPECT_EQ(0, std::memcmp(&r, zero.data(), sizeof r));

  int32_t type = 0;
  uint32_t avg = 0, max = 0, audio = 0, channels = 0, quality = 0, flavor = 0;
  double fps = 0, latency = 0, key = 0;
  std::u16string video, audioName;
  // The answer is S_FALSE for this job, yet the values are filled in. The comments below tell
  // which audience each one comes from.
  EXPECT_EQ(S_FALSE, wrapper_->GetSummary(&type, &avg, &max, &audio, &channels, &quality, &fps, &latency, &key, &video,
                                          &audioName, &flavor));
  EXPECT_EQ(2, type);            // the first non-zero
  EXPECT_EQ(100000u, avg);       // the first
  EXPECT_EQ(700000u, max);       // the largest
  EXPECT_EQ(128000u, audio);     // the largest
  EXPECT_EQ(1u, channels);       // the first non-zero (RealAudio 1.0 is mono)
  EXPECT_EQ(80u, quality);
  EXPECT_EQ(23.0, fps);          // the largest: 15 + 80 / 10
  EXPECT_EQ(U(u"RealVideo 1.0"), video);
  EXPECT_EQ(U(u"RealAudio 1.0 (14.4)"), audioName);
  // This makes it 2 from the high audience, although the codec name above is that of the low one,
  // whose flavour is 0. The two summary values need not belong together.
  EXPECT_EQ(2u, flavor);         // the first non-zero
}

TEST_F(RealWrapperTest, AMissingDisableAudioCountsAsSet) {
  // The last argument leaves disableAudio out of the profile. The audience itself has a complete
  // audio stream in the matching mode.
  const rp::Bag job = MakeJob({{"a", 300000, 300000, "rv20", "cbr", 0, "dnet", 1, 96000}}, {}, false);
  ASSERT_EQ(S_OK, wrapper_->CreateJob(Save(job), false));
  QBRMEncodingInfo r;
  ASSERT_EQ(S_OK, wrapper_->GetAudienceInfo(&r, 0));
  EXPECT_EQ(U(u"rv20"), U(r.videoCodecName));
  // The stream is in the job, but with disableAudio missing it is not reported, while the video is
  // described as usual.
  EXPECT_EQ(0u, r.audioBitrate);
}

TEST_F(RealWrapperTest, DestinationsByTheirPluginType) {
  // Both kinds of push server come back as type 1. A type the wrapper does not know becomes 0 but
  // keeps its place in the list, so indexes still match the job.
  const rp::Bag job = MakeJob({}, {{"fileDestination", "disk", ""},
                                   {"pushServer", "push", "10.0.0.2", 4040},
                                   {"g2PushServer", "g2", "10.0.0.3", 80},
                                   {"pullServer", "pull", "0.0.0.0", 554},
                                   {"ftpArchive", "other", ""}});
  ASSERT_EQ(S_OK, wrapper_->CreateJob(Save(job), true));
  struct Want {
    uint32_t type;
    const char16_t* name;
    const char16_t* address;
    uint32_t port;
  } const kWant[] = {{3, u"disk", u"", 0},
                     {1, u"push", u"10.0.0.2", 4040},
                     {1, u"g2", u"10.0.0.3", 80},
                     {2, u"pull", u"0.0.0.0", 554},
                     {0, u"other", u"", 0}};
  for (uint32_t i = 0; i < 5; ++i) {
    QBRMEncodingInfo r;
    ASSERT_EQ(S_OK, wrapper_->GetDestinationInfo(&r, i));
    EXPECT_EQ(kWant[i].type, r.destinationType) << i;
    EXPECT_EQ(U(kWant[i].name), U(r.destinationName));
    EXPECT_EQ(U(kWant[i].name) + u".rm", U(r.streamName));
    EXPECT_EQ(U(kWant[i].address), U(r.serverAddress));
    EXPECT_EQ(kWant[i].port, r.serverPort);
  }
  QBRMEncodingInfo r;
  // One past the fifth destination gives S_FALSE, the same end mark as for audiences.
  EXPECT_EQ(S_FALSE, wrapper_->GetDestinationInfo(&r, 5));
}

TEST_F(RealWrapperTest, EventsOffAnswerNoAndCodecListsDropFlavoursWithoutARate) {
  ASSERT_EQ(S_OK, wrapper_->CreateJob(Save(MakeJob({{"a", 300000, 300000, "rv20", "cbr", 0, "dnet", 1, 96000}}, {})),
                                      false));
  // S_FALSE reports the new state, events off, and not a refusal: the saved job below shows that
  // the switch was made.
  EXPECT_EQ(S_FALSE, wrapper_->EnableEvents(false));
  ASSERT_EQ(S_OK, wrapper_->SaveJob(W(dir_ / "off.rpjf")));
  rp::Bag saved;
  // Read back with the job reader and not through the wrapper, so the test sees what really
  // reached the file.
  ASSERT_EQ(S_OK, rp::ReadJobFile((dir_ / "off.rpjf").string(), &saved));
  bool disabled = false;
  ASSERT_TRUE(saved.First("output")->GetBool("disableEvents", &disabled));
  EXPECT_TRUE(disabled);
  EXPECT_EQ(S_OK, wrapper_->EnableEvents(true));
  std::vector<QBRMAudioInfo> audio;
  ASSERT_EQ(S_OK, wrapper_->EnumAudioCodecs(&audio));
  ASSERT_FALSE(audio.empty());
  bool cook = false;
  for (const QBRMAudioInfo& a : audio) {
    EXPECT_NE(0u, a.avgBitrate) << Utf16ToUtf8(a.codecName);
    // The list offers codecs a job may name, not just those that can be written. "cook" is listed
    // here, although publishing with it fails in
    // CodecsWithoutAnEncoderAndServerDestinationsWriteNothing.
    cook = cook || a.codecName == u"cook";
    if (a.codecName == u"lpcJ") {
      EXPECT_EQ(1u, a.channels);
    }
  }
  EXPECT_TRUE(cook);
  std::vector<QBRMVideoInfo> video;
  ASSERT_EQ(S_OK, wrapper_->EnumVideoCodecs(&video));
  EXPECT_EQ(4u, video.size());
}

TEST_F(RealWrapperTest, WaitsRunOnTheClockSeam) {
  VirtualClock clock(0, true);
  // Declared after the clock and therefore destroyed before it, so the clock outlives its use as
  // the current one.
  ScopedClock scoped(&clock);
  // Nothing started: EndEncoding returns at once.
  ASSERT_EQ(S_OK, wrapper_->CreateJob(Save(MakeJob({{"a", 300000, 300000, "rv20", "cbr", 0, "dnet", 1, 96000}},
                                                   {{"fileDestination", "f", ""}})),
                                      false));
  EXPECT_EQ(S_OK, wrapper_->EndEncoding());
  // The clock still stands at its start, so EndEncoding did not wait even once.
  EXPECT_EQ(0, clock.Now());
  // A server destination has no peer here: the job does not start.
  IQBRealWrapper* server = CreateRealWrapper();
  ASSERT_EQ(S_OK, server->LoadSdk(W(dir_ / "RealDLLs")));
  // A separate file name, so the job file of wrapper_ is not overwritten while that wrapper is
  // still in use.
  ASSERT_EQ(S_OK, server->CreateJob(Save(MakeJob({{"a", 300000, 300000, "rv20", "cbr", 0, "dnet", 1, 96000}},
                                                 {{"pushServer", "s", "127.0.0.1", 80}}),
                                         "server.rpjf"),
                                    true));
  ASSERT_EQ(S_OK, server->SetFormats(44100, 16, 2, 320, 240, 29, 24));
  EXPECT_TRUE(FAILED(server->PrepareEncoding()));
  server->Release();
  // A started single-pass job never completes a pass: ten waits of a second.
  ASSERT_EQ(S_OK, wrapper_->SetFormats(44100, 16, 2, 320, 240, 30, 24));
  ASSERT_EQ(S_OK, wrapper_->SetOutputFilename(W(dir_ / "w.rm")));
  ASSERT_EQ(S_OK, wrapper_->PrepareEncoding());
  // The wait is measured as a difference, because the steps before it may have moved the clock.
  const int64_t before = clock.Now();
  EXPECT_EQ(E_FAIL, wrapper_->WaitPassComplete());
  // Ten waits of 1000 ms make 10000 ms of clock time, turned into clock ticks. On the virtual
  // clock the test need not really last ten seconds.
  EXPECT_EQ(10000 * kClockTicksPerMs, clock.Now() - before);
  EXPECT_EQ(S_OK, wrapper_->CancelEncoding());
  EXPECT_EQ(S_OK, wrapper_->EndEncoding());
  // Cancelling takes the unfinished output away, and EndEncoding after it neither fails nor brings
  // the file back.
  EXPECT_FALSE(fs::exists(dir_ / "w.rm"));
}

TEST(RealWriterTimes, MillisecondsInIntegersAndEventTexts) {
  struct Case {
    // Position and rate are in the same unit, samples or frames. Results are cut, not rounded up:
    // 1 x 1000 / 29 is 34.48 and gives 34. The last row is a day of 96 kHz sound, 8294400000
    // samples, which no 32-bit count can hold; the int64_t braces keep the product itself from
    // overflowing.
    int64_t position, rate, ms;
  } const kCases[] = {{44100, 44100, 1000}, {88200, 44100, 2000}, {1, 29, 34}, {29, 29, 1000},
                      {int64_t{96000} * 3600 * 24, 96000, int64_t{1000} * 3600 * 24}};
  for (const Case& c : kCases) EXPECT_EQ(c.ms, RealMilliseconds(c.position, c.rate)) << c.position;
  // The text comes first in the call but last in the result, after the type between pairs of
  // ampersands. An empty type adds no marks at all.
  EXPECT_EQ(U(u"&&scene&&hello"), RealEventText(u"hello", u"scene"));
  EXPECT_EQ(U(u"hello"), RealEventText(u"hello", u""));
}

TEST(RealJobFile, FormattingAParsedFileGivesItsTextAgain) {
  // The name holds the characters that have a meaning in markup: angle brackets, an ampersand and
  // quotes. They must be escaped on writing and restored on reading.
  rp::Bag job = MakeJob({{"a <b> & \"c\"", 300000, 300000, "rv20", "vbrQuality", 75, "dnet", 1, 96000}},
                        {{"fileDestination", "f", ""}});
  // 0.1 has no exact binary form. It comes back equal only if the writer puts out enough digits.
  job.First("output")->SetDouble("gain", 0.1);
  // XML readers turn a raw CR LF into a single LF, so the carriage return survives only if it is
  // written in an escaped form.
  job.Add("metadata").SetString("Title", "line\r\nnext\ttab");
  const std::string text = rp::FormatJob(job);
  rp::Bag parsed;
  ASSERT_EQ(S_OK, rp::ParseJob(text.data(), text.size(), &parsed));
  EXPECT_EQ(text, rp::FormatJob(parsed));
  double gain = 0;
  ASSERT_TRUE(parsed.First("output")->GetDouble("gain", &gain));
  EXPECT_EQ(0.1, gain);
  std::string title;
  ASSERT_TRUE(parsed.First("metadata")->GetString("Title", &title));
  EXPECT_EQ("line\r\nnext\ttab", title);
  // One fault in each: a negative uint, a bool that is a word, an exponent without digits, a wrong
  // root, a name used twice, a value without a name, and 18 elements nested below the root.
  for (const char* bad : {"<job><uint name=\"n\">-1</uint></job>", "<job><bool name=\"b\">yes</bool></job>",
                          "<job><double name=\"d\">1e</double></job>", "<other/>",
                          "<job><uint name=\"n\">1</uint><uint name=\"n\">2</uint></job>",
                          "<job><string>no name</string></job>", "<job><a><b><c><d><e><f><g><h><i><j><k><l><m><n><o><p><q><r>"
                          "</r></q></p></o></n></m></l></k></j></i></h></g></f></e></d></c></b></a></job>"}) {
    EXPECT_EQ(E_FAIL, rp::ParseJob(bad, std::strlen(bad), &parsed)) << bad;
  }
}

// ---- end to end through plvtool ----------------------------------------

class RealPublishTest : public plvtest::TempFolderTest {
 protected:
  // GTEST_SKIP leaves SetUp at once and keeps the test body from running, so nothing below it may
  // be relied on after a skip.
  void SetUp() override {
    TempFolderTest::SetUp();
    if (!fs::exists(kTool)) GTEST_SKIP() << "plvtool is not built";
    // "command" is built into the shell, hence std::system here and not the program runner used
    // elsewhere.
    for (const char* tool : {"ffmpeg", "ffprobe"})
      if (std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) != 0)
        GTEST_SKIP() << tool << " not installed";
    // Child processes inherit these variables. The tool thus finds no profiles or settings of the
    // user running the tests, and writes none there.
    setenv("HOME", (dir_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    fs::create_directories(dir_ / "home");
  }
  // Builds the input from nothing: one 640x480 picture and three seconds of a stereo tone, joined
  // into show.tsh. A failed ASSERT leaves just this function, so callers must check
  // HasFatalFailure before going on.
  void MakeShow() {
    ASSERT_EQ(0, Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=640x480", "-frames:v", "1",
                      P("pic.png")}));
    ASSERT_EQ(0, Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=1000:duration=3", "-ar",
                      "44100", "-ac", "2", P("tone.wav")}));
    ASSERT_EQ(0, Run({kTool, "studio", "make-show", P("show.tsh"), "--speed", "10", P("pic.png") + "@5",
                      P("tone.wav") + "@10"}, "make.txt"));
  }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  // Lies below the XDG_DATA_HOME set in SetUp; the two must be changed together. A
  // QBRealCustom.rpjf put here is the job used with RMProfileIndex 3.
  std::string ProfileFolder() const { return P("data/Tamrin/Tamrin Plovora 3/Profiles"); }
  // The error output of each run goes to the same stderr.txt, so it has to be read before the next
  // run.
  int Run(const std::vector<std::string>& args, const std::string& out = "") const {
    return plvtest::RunProgram(args, out.empty() ? "" : P(out), P("stderr.txt"));
  }
  // The arguments are taken by value because the program path is put in front of them. The output
  // stays in out.txt, which the assertions print when they fail.
  std::vector<std::string> Tool(std::vector<std::string> args, int* status) const {
    args.insert(args.begin(), kTool);
    std::vector<std::string> lines;
    *status = plvtest::RunProgramLines(args, P("out.txt"), &lines);
    return lines;
  }
  std::vector<std::string> Publish(const std::string& out, std::vector<std::string> extra, int* status) const {
    // WhatIndex 1 chooses RealMedia; the NTSC test uses 0 for Windows Media. Extra arguments
    // follow these, so a caller can add properties or a frame rate.
    std::vector<std::string> args = {"studio", "publish", P("show.tsh"), "--out", P(out), "--set", "WhatIndex%i", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Tool(args, status);
  }
  std::string Output(const std::vector<std::string>& args) const {
    // The exit status is not looked at. If the program fails, its text does not match what the
    // caller expects.
    Run(args, "tool.txt");
    std::string text = Get("tool.txt");
    while (!text.empty() && (text.back() == '\n' || text.back() == ',')) text.pop_back();
    return text;
  }
  std::string Stream(const std::string& file, const char* stream, const char* keys) const {
    // The -count_frames option makes ffprobe decode the stream, which is what fills
    // nb_read_frames. ffprobe prints the fields in its own order, whatever the order of the keys.
    return Output({"ffprobe", "-v", "error", "-count_frames", "-select_streams", stream, "-show_entries",
                   std::string("stream=") + keys, "-of", "csv=p=0", file});
  }
  // Compares whole lines, so "BitRate 0" is not found in a longer line that merely contains it.
  static bool Has(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines)
      if (l == line) return true;
    return false;
  }
};

TEST_F(RealPublishTest, ShippedProfilesWriteRealMediaThatProbesAndDecodes) {
  MakeShow();
  if (HasFatalFailure()) return;
  struct Case {
    // The value for RMProfileIndex. Index 3 stands for the custom job; this test has saved none,
    // and the publication still yields RealVideo 1.0 with 14.4 audio.
    const char* index;
    const char* twoPass;
    // The extension depends on the profile: 1 and 2 give show.rmvb, 0 and 3 show.rm.
    const char* file;
    const char* video;  // codec, width, height, frames
    const char* audio;  // codec, rate, channels
  } const kCases[] = {
      {"0", "0", "show.rm", "rv20,320,240,90", "ac3,44100,1"},
      {"1", "1", "show.rmvb", "rv20,320,240,90", "ac3,44100,2"},
      {"2", "0", "show.rmvb", "rv20,640,480,90", "ac3,44100,2"},
      {"3", "1", "show.rm", "rv10,320,240,90", "ra_144,8000,1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string("profile ") + c.index);
    // Each profile gets its own folder, since two of them write the same file name.
    const std::string out = std::string("p") + c.index;
    int status = 0;
    const auto lines = Publish(out, {"--set", "RMProfileIndex%i", c.index, "--set", "TwoPassEncoding%i", c.twoPass,
                                     "--set", "Title%S", "Tom & Jerry", "--set", "Author%S", "Ann", "--set",
                                     "Copyright%S", "(c) 2026 Ann"},
                               &status);
    ASSERT_EQ(0, status) << Get("out.txt");
    ASSERT_TRUE(Has(lines, "result 0x00000000"));
    const std::string file = P(out + "/" + c.file);
    ASSERT_TRUE(fs::exists(file));
    // The container is the same for both extensions, so show.rmvb also probes as "rm".
    EXPECT_EQ("rm", Output({"ffprobe", "-v", "error", "-show_entries", "format=format_name", "-of", "csv=p=0", file}));
    EXPECT_EQ(c.video, Stream(file, "v", "codec_name,width,height,nb_read_frames"));
    EXPECT_EQ(c.audio, Stream(file, "a", "codec_name,sample_rate,channels"));
    EXPECT_EQ("Tom & Jerry,Ann,(c) 2026 Ann",
              Output({"ffprobe", "-v", "error", "-show_entries", "format_tags=title,author,copyright", "-of",
                      "csv=p=0", file}));
    // With -xerror, ffmpeg stops with a failing status at a decoding error instead of carrying on.
    // The null output throws the decoded data away.
    EXPECT_EQ(0, Run({"ffmpeg", "-v", "error", "-xerror", "-i", file, "-f", "null", "-"}));
    // At this log level ffmpeg writes errors alone, so complaints that do not change the exit
    // status are caught too.
    EXPECT_EQ("", Get("stderr.txt"));
    // Frames are stamped start x 1000 / fps milliseconds.
    const std::string pts = Output({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "packet=pts",
                                    "-of", "csv=p=0", "-read_intervals", "%+#4", file});
    // The interval reads the first four packets. At 30 frames a second they fall at 0, 33.3, 66.7
    // and 100 ms, and the fractions are cut off.
    EXPECT_EQ("0\n33\n66\n100", pts);
  }
}

TEST_F(RealPublishTest, CustomDialogValuesArePublished) {
  MakeShow();
  if (HasFatalFailure()) return;
  // The dialog's codecs (RealVideo G2, AC-3 stereo), size and rate go into the custom job the publication reads.
  int status = 0;
  auto lines = Tool({"ui", "shot", "custom-rm", P("r.png"), "select:14276=1", "select:14277=1", "select:14278=0",
                     "type:14282=400", "ok"},
                    &status);
  ASSERT_TRUE(Has(lines, "call SaveRealCustomProfile 0x00000000")) << Get("out.txt");
  ASSERT_TRUE(Has(lines, "result 1")) << Get("out.txt");
  // Index 3 reads the job the dialog has just saved, so this must come after the dialog run.
  lines = Publish("c", {"--set", "RMProfileIndex%i", "3"}, &status);
  ASSERT_EQ(0, status) << Get("out.txt");
  const std::string file = P("c/show.rm");
  ASSERT_TRUE(fs::exists(file));
  // Entry 0 of the size list is 160x120, a size that the default custom job does not have, so the
  // dialog's values were really used.
  EXPECT_EQ("rv20,160,120", Stream(file, "v", "codec_name,width,height"));
  EXPECT_EQ("ac3,44100,2,96000", Stream(file, "a", "codec_name,sample_rate,channels,bit_rate"));
  EXPECT_EQ(0, Run({"ffmpeg", "-v", "error", "-xerror", "-i", file, "-f", "null", "-"}));
  // The dialog shows the saved job again.
  lines = Tool({"ui", "shot", "custom-rm", P("r.png"), "control:14276", "control:14278", "control:14282", "cancel"},
               &status);
  // The lines give the whole state of each control, so a list that gains or loses an entry fails
  // here as well as a wrong selection.
  for (const char* line : {"control 14276 class ComboBox visible 1 enabled 1 checked - pos - range - count 4 sel 1 "
                           "text \"RealVideo G2\"",
                           "control 14278 class ComboBox visible 1 enabled 1 checked - pos - range - count 5 sel 0 "
                           "text \"160x120\"",
                           "control 14282 class Edit visible 1 enabled 1 checked - pos - range - count - sel - "
                           "text \"400\""})
    EXPECT_TRUE(Has(lines, line)) << line << "\n" << Get("out.txt");
}

TEST_F(RealPublishTest, NtscRateStampsAtTheIntegerRate) {
  MakeShow();
  if (HasFatalFailure()) return;
  int status = 0;
  // 29.97 is not a whole number, and the RealMedia side works with integer rates: the fraction is
  // dropped and the file runs at 29.
  const auto lines = Publish("n", {"--fps", "29.97", "--set", "RMProfileIndex%i", "0"}, &status);
  ASSERT_EQ(0, status) << Get("out.txt");
  const std::string file = P("n/show.rm");
  EXPECT_EQ("rv20,29/1", Stream(file, "v", "codec_name,r_frame_rate"));
  // Stamps follow from 29: 1000 / 29 is 34, 2000 / 29 is 68, 3000 / 29 is 103 and 4000 / 29 is
  // 137. With 29.97 the second frame would be at 33.
  EXPECT_EQ("0\n34\n68\n103\n137", Output({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                             "packet=pts", "-of", "csv=p=0", "-read_intervals", "%+#5", file}));
  EXPECT_EQ(0, Run({"ffmpeg", "-v", "error", "-xerror", "-i", file, "-f", "null", "-"}));
  // The Windows Media writer publishes the same rate too (a repeated frame is dropped).
  Tool({"studio", "publish", P("show.tsh"), "--out", P("w"), "--fps", "29.97", "--set", "WhatIndex%i", "0"}, &status);
  EXPECT_EQ(0, status) << Get("out.txt");
  EXPECT_EQ(0, Run({"ffmpeg", "-v", "error", "-xerror", "-i", P("w/show.wmv"), "-f", "null", "-"}));
}

TEST_F(RealPublishTest, CodecsWithoutAnEncoderAndServerDestinationsWriteNothing) {
  MakeShow();
  if (HasFatalFailure()) return;
  struct Case {
    const char* name;
    Audience audience;
    Destination destination;
    // Null where no particular error code is demanded. The run must then still fail without a
    // success line.
    const char* result;
  } const kCases[] = {
      {"rv40", {"a", 300000, 300000, "rv40", "cbr", 0, "dnet", 1, 96000}, {"fileDestination", "f", ""}, "0xC6720001"},
      {"cook", {"a", 300000, 300000, "rv20", "cbr", 0, "cook", 0, 32000}, {"fileDestination", "f", ""}, "0xC6720001"},
      {"server", {"a", 300000, 300000, "rv20", "cbr", 0, "dnet", 1, 96000}, {"pushServer", "s", "127.0.0.1", 80},
       nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(ProfileFolder());
    // Replaces the custom job for each case, and index 3 below makes the publication read it.
    ASSERT_EQ(S_OK, rp::WriteJobFile(ProfileFolder() + "/QBRealCustom.rpjf", MakeJob({c.audience}, {c.destination})));
    int status = 0;
    const auto lines = Publish(c.name, {"--set", "RMProfileIndex%i", "3"}, &status);
    EXPECT_NE(0, status);
    if (c.result) {
      EXPECT_TRUE(Has(lines, std::string("result ") + c.result)) << Get("out.txt");
    }
    EXPECT_FALSE(Has(lines, "result 0x00000000"));
    // A failed publication must not leave a file behind, not even an empty one.
    EXPECT_FALSE(fs::exists(P(std::string(c.name) + "/show.rm")));
  }
}

TEST_F(RealPublishTest, PublishRealDescribesAndSavesJobs) {
  const rp::Bag job = MakeJob({{"low", 100000, 120000, "rv10", "cbr", 0, "lpcJ", 0, 8000},
                               {"high", 500000, 700000, "rv20", "vbrQuality", 80, "dnet", 2, 128000}},
                              {{"fileDestination", "disk", ""}, {"pullServer", "pull", "0.0.0.0", 554}});
  ASSERT_EQ(S_OK, rp::WriteJobFile(P("in.rpjf"), job));
  int status = 0;
  auto lines = Tool({"publish", "real", P("in.rpjf"), "--file-output", P("x.rm"), "--save", P("out.rpjf")}, &status);
  ASSERT_EQ(0, status) << Get("out.txt");
  // The full output in order. The summary has the values of GetSummary in the order of its
  // parameters: 4.5 and 8 are the latency and key frame interval from MakeJob. An audience ends
  // with audio rate, flavour, channels, bits and sample rate.
  const std::vector<std::string> want = {
      "summary 2 100000 700000 128000 1 80 23 4.5 8 \"RealVideo 1.0\" \"RealAudio 1.0 (14.4)\" 2",
      "audience 0 \"low\" 100000 120000 \"rv10\" \"RealVideo 1.0\" 320x240 0 0 15 4.5 8 \"lpcJ\" \"RealAudio 1.0 (14.4)\" "
      "8000 0 1 16 8000",
      "audience 1 \"high\" 500000 700000 \"rv20\" \"RealVideo G2\" 320x240 2 80 23 4.5 8 \"dnet\" \"RealAudio AC-3\" "
      "128000 2 2 16 44100",
      "destination 0 3 \"disk\" \"disk.rm\" \"\" 0",
      "destination 1 2 \"pull\" \"pull.rm\" \"0.0.0.0\" 554",
      "result 0x00000000"};
  EXPECT_EQ(want, lines);
  // The saved job is the loaded one with the file named, and saves again unchanged.
  rp::Bag saved;
  ASSERT_EQ(S_OK, rp::ReadJobFile(P("out.rpjf"), &saved));
  std::string name;
  // The file destination is the first in the job, and it is the one that receives the name from
  // --file-output.
  ASSERT_TRUE(saved.First("output")->First("destination")->GetString("filename", &name));
  EXPECT_EQ(P("x.rm"), name);
  lines = Tool({"publish", "real", P("out.rpjf"), "--save", P("again.rpjf")}, &status);
  ASSERT_EQ(0, status);
  // Compared byte by byte: loading and saving a job that has been saved once must change nothing.
  EXPECT_EQ(plvtest::ReadWholeFile(P("out.rpjf")), plvtest::ReadWholeFile(P("again.rpjf")));
  // Not a job file: the reader's error, nothing printed.
  std::ofstream(P("bad.rpjf")) << "<job><uint name=\"n\">x</uint></job>";
  // The stream that wrote the file was a temporary, so it was flushed and closed before the tool
  // starts.
  lines = Tool({"publish", "real", P("bad.rpjf")}, &status);
  EXPECT_NE(0, status);
  // 0x80004005 is E_FAIL, as ParseJob returns for a uint that is not a number.
  EXPECT_EQ(std::vector<std::string>{"result 0x80004005"}, lines);
}

TEST_F(RealPublishTest, ProfileDescriptionTakesTheVideoRateFromTheTotal) {
  int status = 0;
  auto lines = Tool({"publish", "profile", "--set", "WhatIndex%i", "1", "--set", "RMProfileIndex%i", "2"}, &status);
  ASSERT_EQ(0, status) << Get("out.txt");
  // The printed rate is what is left for video: 872000 with 128000 for audio makes a total of
  // 1000000. Index 2 belongs to QBReal3.rpjf, as the file names count from 1.
  for (const char* line : {"file QBReal3.rpjf", "VidCodecDisplayName RealVideo G2", "AudCodecDisplayName RealAudio",
                           "BitRate 872000", "FrameRate 30", "Width 640", "Height 480", "AudioBitrate 128000",
                           "AudioSamples 44100", "Channels 2", "encoding 2 0", "VBRQuality 70"})
    EXPECT_TRUE(Has(lines, line)) << line;
  // Audio at the whole rate leaves the video none.
  fs::create_directories(ProfileFolder());
  ASSERT_EQ(S_OK, rp::WriteJobFile(ProfileFolder() + "/QBRealCustom.rpjf",
                                   MakeJob({{"a", 64000, 64000, "rv20", "cbr", 0, "dnet", 0, 64000}}, {})));
  lines = Tool({"publish", "profile", "--set", "WhatIndex%i", "1", "--set", "RMProfileIndex%i", "3"}, &status);
  ASSERT_EQ(0, status) << Get("out.txt");
  // 64000 in total less 64000 for audio leaves 0. The rate is printed as such, and the description
  // still succeeds.
  EXPECT_TRUE(Has(lines, "BitRate 0"));
  EXPECT_TRUE(Has(lines, "encoding 0 0"));
  EXPECT_FALSE(Has(lines, "VBRQuality 70"));
}

// Streams a show live with the tool. Settings must be called first in a test, as it writes the XML
// file that the live commands read.
class RealLiveTest : public RealPublishTest {
 protected:
  void SetUp() override {
    RealPublishTest::SetUp();
    // The skip in the base SetUp ends just that function. Without this check the tools would be
    // run although they may be missing.
    if (IsSkipped()) return;
    ASSERT_EQ(0, Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=640x480", "-frames:v", "1",
                      P("pic.png")}));
    ASSERT_EQ(0, Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=1000:duration=3", "-ar",
                      "44100", "-ac", "2", P("tone.wav")}));
    ASSERT_EQ(0, Run({kTool, "studio", "make-show", P("live.tsh"), "--speed", "20", P("pic.png") + "@21",
                      P("tone.wav") + "@22"}, "make.txt"));
  }
  // The live settings with the job as the RealMedia profile.
  void Settings(const rp::Bag& job, const std::string& name) {
    ASSERT_EQ(S_OK, rp::WriteJobFile(P(name + ".rpjf"), job));
    // The first run writes the settings file and the second loads the job into it, so their order
    // matters.
    ASSERT_EQ(0, Run({kTool, "props", "set", P(name + ".xml"), "LiveStreamingGUID%g",
                      "{AC591414-F109-4E9F-AD3C-16D9C2627CE2}", "ScriptEvent%i", "1"}, "props.txt"));
    ASSERT_EQ(0, Run({kTool, "live", "profile", "load", "rm", P(name + ".rpjf"), "--settings", P(name + ".xml")},
                     "load.txt"));
  }
  static rp::Bag NtscJob(const std::string& type, const std::string& file) {
    rp::Bag job = MakeJob({{"live", 300000, 300000, "rv20", "cbr", 0, "dnet", 1, 96000}}, {{type, "out", "10.0.0.9", 8080}});
    rp::Bag* out = job.First("output");
    // Overwrites the 15 that MakeJob set. The fractional rate lets the test see the cut to 29.
    out->First("audience")->First("stream")->SetDouble("maxFrameRate", 29.97);
    // An empty name leaves the destination as MakeJob built it, which suits a server that has no
    // file.
    if (!file.empty()) out->First("destination")->SetString("filename", file);
    return job;
  }
};

TEST_F(RealLiveTest, ARealTimeJobWritesItsFileAtTheIntegerRate) {
  Settings(NtscJob("fileDestination", P("live.rm")), "file");
  if (HasFatalFailure()) return;
  int status = 0;
  const auto lines =
      Tool({"live", "stream", P("live.tsh"), "--settings", P("file.xml"), "--seconds", "3"}, &status);
  ASSERT_EQ(0, status) << Get("out.txt");
  EXPECT_TRUE(Has(lines, "call Start 0x00000000"));
  EXPECT_TRUE(Has(lines, "state 2"));
  EXPECT_TRUE(Has(lines, "call Stop 0x00000000"));
  // After Stop the job's file is whole: ffprobe reads it, ffmpeg decodes it.
  ASSERT_TRUE(fs::exists(P("live.rm")));
  EXPECT_EQ("rv20,29/1", Stream(P("live.rm"), "v", "codec_name,r_frame_rate"));
  EXPECT_EQ("ac3", Stream(P("live.rm"), "a", "codec_name"));
  // The same stamps as in the published file at 29.97, so live encoding cuts the rate in the same
  // way.
  EXPECT_EQ("0\n34\n68\n103", Output({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "packet=pts",
                                       "-of", "csv=p=0", "-read_intervals", "%+#4", P("live.rm")}));
  EXPECT_EQ(0, Run({"ffmpeg", "-v", "error", "-xerror", "-i", P("live.rm"), "-f", "null", "-"}));
}

TEST_F(RealLiveTest, AServerDestinationFailsTheStart) {
  Settings(NtscJob("pushServer", ""), "server");
  if (HasFatalFailure()) return;
  int status = 0;
  const auto lines =
      Tool({"live", "stream", P("live.tsh"), "--settings", P("server.xml"), "--seconds", "1"}, &status);
  // Prepare accepts the job and the trouble shows at Start. State 3 follows, and state 2, which a
  // successful start reaches, must not appear.
  EXPECT_TRUE(Has(lines, "call Prepare 0x00000000")) << Get("out.txt");
  EXPECT_TRUE(Has(lines, "call Start 0x80040FC1"));
  EXPECT_TRUE(Has(lines, "state 3"));
  EXPECT_FALSE(Has(lines, "state 2"));
}

TEST_F(RealLiveTest, InformationPageListsEveryDestination) {
  // One destination of each kind, because the page words them differently: push and pull servers
  // show an address and a port, a file shows a notice.
  rp::Bag job = MakeJob({{"low", 100000, 120000, "rv10", "cbr", 0, "lpcJ", 0, 8000},
                         {"high", 500000, 700000, "rv20", "vbrQuality", 80, "dnet", 2, 128000}},
                        {{"pushServer", "push one", "10.0.0.2", 4040},
                         {"pullServer", "pull two", "0.0.0.0", 554},
                         {"fileDestination", "archive", ""}});
  Settings(job, "info");
  if (HasFatalFailure()) return;
  int status = 0;
  Tool({"live", "info", "--settings", P("info.xml"), P("info.htm")}, &status);
  ASSERT_EQ(0, status) << Get("out.txt");
  ASSERT_EQ(0, Run({"xmllint", "--html", "--noout", P("info.htm")}));
  const std::string page = Get("info.htm");
  // The video rate is the high audience's maximum without its audio: 700000 - 128000 gives 572
  // kbit/s. The "low" and "high" cells must follow each other directly, which shows that audiences
  // are laid out side by side in one row.
  for (const char* text :
       {"<title>\r\nRealMedia live streaming\r\n</title>", "bgcolor=\"#B5BDD1\"><p class=\"tbl_linfo\">push one</p>",
        ">Server (push)</p></td><td ><p class=\"tbl_linfo\">10.0.0.2</p>", ">Port</p></td><td ><p class=\"tbl_linfo\">4040</p>",
        ">Server (pull)</p></td><td ><p class=\"tbl_linfo\">0.0.0.0</p>", ">Port</p></td><td ><p class=\"tbl_linfo\">554</p>",
        "archive<br><i><font color=\"red\">Written to a file: players cannot watch it live</font></i>",
        "<td colspan=\"3\" bgcolor=\"#556FAA\"><p class=\"tbl_header\">Encoding settings",
        ">low</p></td><td ><p class=\"tbl_linfo\">high</p>", ">80%</p>", ">572 kbit/s</p>", "width=\"25%\""})
    EXPECT_NE(std::string::npos, page.find(text)) << text;
}

}  // namespace
