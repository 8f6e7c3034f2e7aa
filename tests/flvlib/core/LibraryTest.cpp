// The library's start-up, error texts, presets, settings queries and
// parameter forms (checked with an atom-container writer of the test's own).
#include <gtest/gtest.h>

#include <filesystem>

#include "flvlib/core/api/FLVCore.h"
#include "platform/flv/Base64.h"
#include "platform/resources/Resources.h"

namespace {

using FLVCore::Encoder;
using FLVCore::EncodingSettings;

HMODULE HostPack() {
  static HMODULE module =
      LoadResourcePackFile((std::filesystem::path(PLV_BINARY_DIR) / "bin/FlvHost.pack").string().c_str());
  return module;
}

class TestSource : public FLVCore::Source {
 public:
  TestSource(uint32_t w, uint32_t h, uint64_t ms, double rate) {
    width = w;
    height = h;
    duration = ms;
    fps = rate;
    FLVCore::StreamDesc desc{};
    desc.kind = 1;
    desc.timeScale = 600;
    streams.push_back(desc);
    videoStream = 0;
  }
};

class RecordingProgress : public FLVCore::Progress {
 public:
  std::vector<std::pair<int, std::string>> lines;
  void Log(const std::stringstream& m, signed char level) override { lines.emplace_back(level, m.str()); }
};

TEST(FlvLibraryTest, InitializeCountsCallsAndSetsUpOnce) {
  EXPECT_TRUE(FLVCore::Source::s_SubclassRegistry.empty());  // loading ran no set-up
  EXPECT_EQ(FLVCore::Uninitialize(), FLVCore::kErrWrongState);
  ASSERT_NE(HostPack(), nullptr);
  EXPECT_EQ(FLVCore::Initialize(HostPack()), 0u);
  EXPECT_EQ(FLVCore::Initialize(reinterpret_cast<HINSTANCE>(0x1234)), 0u);
  EXPECT_EQ(FLVCore::s_ResourceInstance, HostPack());
  EXPECT_EQ(FLVCore::Source::s_SubclassRegistry.size(), 2u);
  EXPECT_EQ(FLVCore::Source::s_SubclassRegistry[0].inputMask, 545u);
  EXPECT_EQ(FLVCore::Source::s_SubclassRegistry[1].inputMask, 797u);
  EXPECT_EQ(FLVCore::s_Presets.size(), 7u);
  EXPECT_EQ(FLVCore::Uninitialize(), 0u);
  EXPECT_EQ(FLVCore::Uninitialize(), 0u);
  EXPECT_EQ(FLVCore::Uninitialize(), FLVCore::kErrWrongState);
  EXPECT_EQ(FLVCore::Initialize(nullptr), 0u);
  EXPECT_EQ(FLVCore::Source::s_SubclassRegistry.size(), 2u);
  EXPECT_EQ(FLVCore::s_Presets.size(), 7u);
  EXPECT_EQ(FLVCore::s_ResourceInstance, HostPack());
  FLVCore::Uninitialize();
}

TEST(FlvLibraryTest, ErrorDescriptionsComeFromTheHostStrings) {
  FLVCore::Initialize(HostPack());
  std::u16string unknown, text;
  FLVCore::GetErrorDescription(0xDEAD001A, unknown);
  EXPECT_FALSE(unknown.empty());
  for (uint32_t code : {0u, 0xDEAD0000u, 0xDEAD001Bu, 0xFFFFFF94u}) {
    FLVCore::GetErrorDescription(code, text);
    EXPECT_EQ(text, unknown) << std::hex << code;
  }
  FLVCore::GetErrorDescription(0xDEAD0019, text);
  EXPECT_EQ(text, u"The output folder was not found.");
  FLVCore::GetErrorDescription(0xDEAD0001, text);
  EXPECT_NE(text, unknown);
  FLVCore::Uninitialize();
}

TEST(FlvLibraryTest, PresetsAndDescriptions) {
  FLVCore::Initialize(HostPack());
  const uint32_t video[] = {40000, 150000, 400000, 700000, 150000, 400000, 700000};
  const uint32_t audio[] = {16000, 32000, 96000, 128000, 32000, 96000, 128000};
  const uint8_t mono[] = {1, 1, 0, 0, 1, 0, 0};
  for (size_t i = 0; i < 7; ++i) {
    const EncodingSettings& s = FLVCore::s_Presets[i].settings;
    EXPECT_EQ(s.videoCodec, i < 4 ? 0u : 1u);
    EXPECT_EQ(s.videoBitrate, video[i]);
    EXPECT_EQ(s.audioBitrate, audio[i]);
    EXPECT_EQ(s.mono, mono[i]);
  }
  EXPECT_EQ(FLVCore::s_DefaultPreset, 5);
  Encoder encoder(nullptr, 0);
  std::u16string text;
  encoder.DescribeEncodingSettings(text);
  EXPECT_EQ(text, FLVCore::s_Presets[5].name);
  EncodingSettings s;
  s.encodeAudio = 0;
  encoder.SetParameters(&s, 0);
  encoder.DescribeEncodingSettings(text);
  EXPECT_EQ(text, FLVCore::s_Presets[5].name);
  s.videoBitrate = 123;
  encoder.SetParameters(&s, 0);
  encoder.DescribeEncodingSettings(text);
  EXPECT_EQ(text, u"Glintra 8 - Custom Quality");
  s.videoCodec = 0;
  encoder.SetParameters(&s, 0);
  encoder.DescribeEncodingSettings(text);
  EXPECT_EQ(text, u"Glintra 7 - Custom Quality");
  s.encodeVideo = 0;
  encoder.SetParameters(&s, 0);
  encoder.DescribeEncodingSettings(text);
  EXPECT_EQ(text, u"Custom Quality");
  std::string param;
  encoder.GetParameterAsString(Encoder::kParam_VideoCodec, param);
  EXPECT_EQ(param, "Sorenson Spark");
  encoder.GetParameterAsString("Other", param);
  EXPECT_EQ(param, "");
  FLVCore::Uninitialize();
}

TEST(FlvLibraryTest, OutputProperties) {
  Encoder encoder(nullptr, 0);
  uint32_t value = 77;
  for (const char* name : {"Height", "Width", "Duration", "FrameRate", "KeyFrameInterval"})
    EXPECT_EQ(encoder.GetOutputProperty(name, &value), FLVCore::kErrNothingUsable) << name;
  EXPECT_EQ(encoder.GetOutputProperty("height", &value), FLVCore::kErrUnknownProperty);
  EXPECT_EQ(value, 77u);

  TestSource source(320, 240, 10000, 29.97);
  ASSERT_EQ(encoder.SetSource(&source), 0u);
  EncodingSettings s;
  s.width = 10;
  s.sizeInPercent = 1;
  s.cropTop = 20;
  s.cropBottom = 20;
  encoder.SetParameters(&s, Encoder::kWithSourceFields);
  encoder.GetOutputProperty("Width", &value);
  EXPECT_EQ(value, 32u);
  encoder.GetOutputProperty("Height", &value);
  EXPECT_EQ(value, 200u);
  encoder.GetOutputProperty("FrameRate", &value);
  EXPECT_EQ(value, uint32_t(29.97 * 65536));
  encoder.GetOutputProperty("KeyFrameInterval", &value);
  EXPECT_EQ(value, 2 * uint32_t(29.97 * 65536));
  encoder.GetOutputProperty("Duration", &value);
  EXPECT_EQ(value, 10000u);
  s.frameRate = 0xFFFFFFFF;
  s.inPoint = 1000;
  s.outPoint = 4000;
  s.cropTop = 500;  // more than the picture
  encoder.SetParameters(&s, Encoder::kWithSourceFields);
  encoder.SetTarvoFrameRate(25);
  encoder.GetOutputProperty("FrameRate", &value);
  EXPECT_EQ(value, 25u << 16);
  encoder.GetOutputProperty("KeyFrameInterval", &value);
  EXPECT_EQ(value, 25u << 17);
  encoder.GetOutputProperty("Duration", &value);
  EXPECT_EQ(value, 3000u);
  encoder.GetOutputProperty("Height", &value);
  EXPECT_EQ(value, 32u);
  EXPECT_EQ(encoder.SetSource(nullptr), 0u);
  EXPECT_EQ(encoder.GetSource(), nullptr);
}

// The published QT atom container layout, written by the test itself.
struct TestAtom {
  std::string type;
  std::vector<uint8_t> data;
  std::vector<TestAtom> children;
  uint32_t id = 1;
};

void Put32(std::vector<uint8_t>& o, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) o.push_back(uint8_t(v >> s));
}

std::vector<uint8_t> Emit(const TestAtom& a) {
  std::vector<uint8_t> body;
  for (const TestAtom& c : a.children) {
    const auto b = Emit(c);
    body.insert(body.end(), b.begin(), b.end());
  }
  if (a.children.empty()) body = a.data;
  std::vector<uint8_t> out;
  Put32(out, uint32_t(20 + body.size()));
  out.insert(out.end(), a.type.begin(), a.type.end());
  Put32(out, a.id);
  out.push_back(0), out.push_back(0);
  out.push_back(uint8_t(a.children.size() >> 8)), out.push_back(uint8_t(a.children.size()));
  Put32(out, 0);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<uint8_t> Container(std::vector<TestAtom> children) {
  std::vector<uint8_t> out(12, 0);
  const auto root = Emit({"sean", {}, std::move(children)});
  out.insert(out.end(), root.begin(), root.end());
  return out;
}

TestAtom U32Atom(const char* type, uint32_t v) {
  TestAtom a{type, {}, {}};
  Put32(a.data, v);
  return a;
}
TestAtom Version() { return {"VERS", {0xFF, 0xFF, 0xFF, 0xFE}, {}}; }

EncodingSettings Read(Encoder& encoder) {
  EncodingSettings* s = nullptr;
  encoder.GetParameters(&s, Encoder::kWithSourceFields);
  EncodingSettings copy = *s;
  encoder.FreeParameters(&s);
  return copy;
}

TEST(FlvLibraryTest, HandMadeContainersSetTheFields) {
  Encoder encoder(nullptr, 0);
  EncodingSettings start;
  start.keyFrameInterval = 30;
  start.cropLeft = 4;
  encoder.SetParameters(&start, Encoder::kWithSourceFields);
  TestAtom cue{"CUE ", {}, {U32Atom("TIME", 0x80000000u), {"TYPE", {1}, {}}, {"NAME", {'x', 0}, {}},
                          {"PNAM", {'k', 0}, {}}, {"PVAL", {'v', 0}, {}}}};
  const auto bytes =
      Container({Version(), {"vide", {}, {U32Atom("RATE", 250000)}}, cue, {"TRIM", {}, {U32Atom("OUT ", 5000)}}});
  ASSERT_EQ(encoder.SetParameters(bytes.data(), uint32_t(bytes.size()), 0), 0u);
  const EncodingSettings s = Read(encoder);
  EXPECT_EQ(s.videoBitrate, 250000u);
  EXPECT_EQ(s.keyFrameInterval, 0u);  // a 'vide' without 'KEY ' resets it
  EXPECT_EQ(s.encodeVideo, 0);
  EXPECT_EQ(s.audioBitrate, 96000u);  // no 'soun': kept
  EXPECT_EQ(s.cropLeft, 4u);          // no 'CROP': kept
  ASSERT_EQ(s.cuePoints.size(), 1u);
  EXPECT_EQ(s.cuePoints[0].time, 0xFFFFFFFF80000000ull);  // 2^31 ms does not survive
  EXPECT_EQ(s.cuePoints[0].type, 1u);
  EXPECT_EQ(s.cuePoints[0].parameters.size(), 1u);
  EXPECT_EQ(s.outPoint, 5000u);
}

TEST(FlvLibraryTest, RefusedContainersChangeNothing) {
  RecordingProgress progress;
  Encoder encoder(&progress, 0);
  const EncodingSettings before = Read(encoder);
  std::vector<std::vector<uint8_t>> refused = {
      Container({{"VERS", {0xFF, 0xFF, 0xFF, 0xFF}, {}}, {"vide", {}, {U32Atom("RATE", 1)}}}),
      Container({{"vide", {}, {U32Atom("RATE", 1)}}}),
      {},
  };
  auto tooBig = Container({Version(), {"vide", {}, {U32Atom("RATE", 1)}}});
  tooBig[12 + 20 + 24 + 3] = 0xF0;  // 'vide' larger than the root
  refused.push_back(tooBig);
  auto badCount = Container({Version(), {"vide", {}, {U32Atom("RATE", 1)}}});
  badCount[12 + 15] = 9;  // the root claims nine children
  refused.push_back(badCount);
  TestAtom deep = U32Atom("RATE", 1);
  for (int i = 0; i < 40; ++i) deep = TestAtom{"vide", {}, {deep}};
  refused.push_back(Container({Version(), deep}));
  for (const auto& bytes : refused) {
    EXPECT_EQ(encoder.SetParameters(bytes.data(), uint32_t(bytes.size()), 0), 0u);
    EXPECT_EQ(Read(encoder).videoBitrate, before.videoBitrate);
  }
  int errors = 0;
  for (const auto& [level, text] : progress.lines) errors += level == 4;
  EXPECT_EQ(errors, 4);  // the malformed ones are logged
}

TEST(FlvLibraryTest, FingerprintDecidesWhatAContainerAppliesToAnotherSource) {
  TestSource first(320, 240, 10000, 25);
  Encoder writer(nullptr, 0);
  writer.SetSource(&first);
  EncodingSettings s;
  s.cropTop = 8;
  s.inPoint = 100;
  s.outPoint = 900;
  s.cuePoints.resize(1);
  s.cuePoints[0].time = 50;
  s.cuePoints[0].type = 0;
  s.cuePoints[0].name = "a";
  writer.SetParameters(&s, Encoder::kWithSourceFields);
  std::string text;
  ASSERT_EQ(writer.GetParameters(text, 0), 0u);

  struct Case {
    uint32_t w, h;
    uint64_t ms;
    bool cues, crop;
  };
  for (const Case& c : {Case{320, 240, 10000, true, true}, Case{320, 240, 9999, false, true},
                        Case{640, 480, 10000, true, false}}) {
    TestSource other(c.w, c.h, c.ms, 25);
    Encoder reader(nullptr, 0);
    reader.SetSource(&other);
    ASSERT_EQ(reader.SetParameters(text, 0), 0u);
    const EncodingSettings r = Read(reader);
    EXPECT_EQ(r.cuePoints.size(), c.cues ? 1u : 0u);
    EXPECT_EQ(r.outPoint, c.cues ? 900u : 0u);
    EXPECT_EQ(r.cropTop, c.crop ? 8u : 0u);
  }
  Encoder noSource(nullptr, 0);
  noSource.SetParameters(text, 0);
  EXPECT_EQ(Read(noSource).cuePoints.size(), 1u);
}

TEST(FlvLibraryTest, FormsByNumber) {
  RecordingProgress progress;
  Encoder encoder(&progress, 0);
  void* p = nullptr;
  uint32_t size = 9;
  EXPECT_EQ(encoder.GetParameters(3, &p, &size, 0), FLVCore::kErrParameterForm);
  EXPECT_EQ(encoder.GetParameters(0, nullptr, &size, 0), FLVCore::kErrParameterForm);
  EXPECT_EQ(encoder.SetParameters(1, nullptr, 0, 0), FLVCore::kErrParameterForm);
  EXPECT_EQ(encoder.FreeParameters(3, &p), FLVCore::kErrParameterForm);
  ASSERT_GE(progress.lines.size(), 6u);
  EXPECT_EQ(progress.lines[0], (std::pair<int, std::string>{5, "Retrieving Entire Parameter Set"}));
  EXPECT_EQ(progress.lines[1],
            (std::pair<int, std::string>{4, "Error from Encoder::GetEntireParameterSet(3) : 3735879684"}));
  EXPECT_EQ(progress.lines[4], (std::pair<int, std::string>{5, "Setting Entire Parameter Set"}));

  for (uint8_t form : {0, 1, 2}) {
    ASSERT_EQ(encoder.GetParameters(form, &p, &size, 0), 0u);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(size == 0, form != 2);
    EXPECT_EQ(encoder.SetParameters(form, p, size, 0), 0u);
    EXPECT_EQ(encoder.FreeParameters(form, &p), 0u);
    EXPECT_EQ(p, nullptr);
  }
}

TEST(FlvLibraryTest, Base64OfAFiveByteBlob) {
  const uint8_t blob[] = {1, 2, 3, 4, 5};
  const std::string text = plv::flv::Base64Encode(blob, 5);
  EXPECT_EQ(text, "AQIDBAU=");
  EXPECT_EQ(plv::flv::Base64Decode(text), (std::vector<uint8_t>{1, 2, 3, 4, 5, 0}));
  EXPECT_EQ(plv::flv::Base64Decode("AQ\nID*BA=U"), (std::vector<uint8_t>{1, 2, 3, 4, 5, 0, 0, 0, 0}));
}

}  // namespace
