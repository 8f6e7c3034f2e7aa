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

// The function-local static loads the pack on the first call, so tests compare against one and the
// same handle. A failed load would stay null for the rest of the process, which is why the first
// test asserts the handle before using it.
HMODULE HostPack() {
  static HMODULE module =
      LoadResourcePackFile((std::filesystem::path(PLV_BINARY_DIR) / "bin/FlvHost.pack").string().c_str());
  return module;
}

// Describes a video without holding media. It fills the inherited fields directly, which is enough
// for the size, rate, duration and fingerprint code exercised here.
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
    // This is an index into streams, not a count, so 0 names the stream pushed just above.
    videoStream = 0;
  }
};

class RecordingProgress : public FLVCore::Progress {
 public:
  std::vector<std::pair<int, std::string>> lines;
  // The level is kept beside the text so that tests can check order and severity. Widening it to
  // int makes gtest print a number rather than a character.
  void Log(const std::stringstream& m, signed char level) override { lines.emplace_back(level, m.str()); }
};

// Needs to be the first test in the process that initializes the library, because the registry is
// filled by the first Initialize and stays filled after the matching Uninitialize.
TEST(FlvLibraryTest, InitializeCountsCallsAndSetsUpOnce) {
  EXPECT_TRUE(FLVCore::Source::s_SubclassRegistry.empty());  // loading ran no set-up
  EXPECT_EQ(FLVCore::Uninitialize(), FLVCore::kErrWrongState);
  ASSERT_NE(HostPack(), nullptr);
  EXPECT_EQ(FLVCore::Initialize(HostPack()), 0u);
  // A nested call only raises the count. The made-up handle must not be stored or used, and the
  // next line shows that the first handle is still in place.
  EXPECT_EQ(FLVCore::Initialize(reinterpret_cast<HINSTANCE>(0x1234)), 0u);
  EXPECT_EQ(FLVCore::s_ResourceInstance, HostPack());
  EXPECT_EQ(FLVCore::Source::s_SubclassRegistry.size(), 2u);
  // Each mask bit is 1 shifted by an input kind. 545 is 1 + 32 + 512, so bits 0, 5 and 9. 797 is 1
  // + 4 + 8 + 16 + 256 + 512, so bits 0, 2, 3, 4, 8 and 9.
  EXPECT_EQ(FLVCore::Source::s_SubclassRegistry[0].inputMask, 545u);
  EXPECT_EQ(FLVCore::Source::s_SubclassRegistry[1].inputMask, 797u);
  EXPECT_EQ(FLVCore::s_Presets.size(), 7u);
  EXPECT_EQ(FLVCore::Uninitialize(), 0u);
  EXPECT_EQ(FLVCore::Uninitialize(), 0u);
  // Two successful Initialize calls were balanced by the two calls above, so a third has nothing
  // to undo.
  EXPECT_EQ(FLVCore::Uninitialize(), FLVCore::kErrWrongState);
  // Starting again after the count fell to zero must not register the kinds or presets a second
  // time, and the null handle must not replace the stored one.
  EXPECT_EQ(FLVCore::Initialize(nullptr), 0u);
  EXPECT_EQ(FLVCore::Source::s_SubclassRegistry.size(), 2u);
  EXPECT_EQ(FLVCore::s_Presets.size(), 7u);
  EXPECT_EQ(FLVCore::s_ResourceInstance, HostPack());
  // Brings the count back to zero, so that later tests start from a balanced state.
  FLVCore::Uninitialize();
}

TEST(FlvLibraryTest, ErrorDescriptionsComeFromTheHostStrings) {
  FLVCore::Initialize(HostPack());
  std::u16string unknown, text;
  // The text for a code without an entry of its own serves as the yardstick for the comparisons
  // below. This avoids fixing its wording in the test.
  FLVCore::GetErrorDescription(0xDEAD001A, unknown);
  EXPECT_FALSE(unknown.empty());
  // Zero, the bare 0xDEAD0000 base, a code past the known ones and a value outside the 0xDEAD
  // range all have to end in the same fallback text.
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

TEST(FlvLibraryTest, DefaultsAndPresetEquality) {
  const FLVCore::CuePoint cue;
  // The default is the 32-bit all-ones value although the field can hold 64 bits, so a comparison
  // with a 64-bit all-ones value would not match an untouched cue point.
  EXPECT_EQ(cue.time, 0xFFFFFFFFu);
  EXPECT_EQ(cue.type, 0xFFFFFFFFu);
  const EncodingSettings d;
  EXPECT_EQ(d.encodeVideo, 1);
  EXPECT_EQ(d.videoCodec, 1u);
  EXPECT_EQ(d.videoBitrate, 400000u);
  EXPECT_EQ(d.lockAspect, 1);
  EXPECT_EQ(d.audioBitrate, 96000u);
  struct Case {
    const char* what;
    // The lambdas capture nothing, so they convert to plain function pointers and the table needs
    // no std::function.
    void (*change)(EncodingSettings&);
    bool equal;
  };
  // Shows which fields take part in the comparison. The audio switch, crop, trim and cue points do
  // not, and the percent and aspect flags do not count while no size is set.
  const Case cases[] = {
      {"encodeAudio", [](EncodingSettings& s) { s.encodeAudio = 0; }, true},
      {"source fields", [](EncodingSettings& s) { s.cropTop = 5, s.inPoint = 9, s.cuePoints.resize(1); }, true},
      {"percent without a size", [](EncodingSettings& s) { s.sizeInPercent = 1, s.lockAspect = 0; }, true},
      {"percent with a size", [](EncodingSettings& s) { s.width = 50, s.sizeInPercent = 1; }, false},
      {"mono", [](EncodingSettings& s) { s.mono = 1; }, false},
      {"frame rate", [](EncodingSettings& s) { s.frameRate = 1; }, false},
  };
  for (const Case& c : cases) {
    EncodingSettings a, b;
    c.change(b);
    // Both sides need the same width here. Otherwise the differing width alone would make them
    // unequal and the case would say nothing about the percent flag.
    if (std::string(c.what) == "percent with a size") a.width = 50;
    EXPECT_EQ(a.EncodingFieldsEqual(b), c.equal) << c.what;
  }
}

TEST(FlvLibraryTest, PresetsAndDescriptions) {
  FLVCore::Initialize(HostPack());
  // The three arrays run in parallel by preset index. Presets 0 to 3 use codec 0 and presets 4 to
  // 6 use codec 1 with the upper three rates repeated.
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
  // Preset 5 has codec 1, 400000 video, 96000 audio and stereo, the same values as a default
  // EncodingSettings. That is why an untouched encoder is described by this preset's name.
  EXPECT_EQ(FLVCore::s_DefaultPreset, 5);
  Encoder encoder(nullptr, 0);
  std::u16string text;
  encoder.DescribeEncodingSettings(text);
  EXPECT_EQ(text, FLVCore::s_Presets[5].name);
  EncodingSettings s;
  // The audio switch is not among the compared fields, so the settings still match preset 5.
  s.encodeAudio = 0;
  encoder.SetParameters(&s, 0);
  encoder.DescribeEncodingSettings(text);
  EXPECT_EQ(text, FLVCore::s_Presets[5].name);
  // No preset has a video rate of 123, so the description falls back to the codec's name followed
  // by the custom wording.
  s.videoBitrate = 123;
  encoder.SetParameters(&s, 0);
  encoder.DescribeEncodingSettings(text);
  EXPECT_EQ(text, u"Glintra 8 - Custom Quality");
  s.videoCodec = 0;
  encoder.SetParameters(&s, 0);
  encoder.DescribeEncodingSettings(text);
  EXPECT_EQ(text, u"Glintra 7 - Custom Quality");
  // With video off the codec's name drops out of the description, although the codec field itself
  // keeps its value, as the parameter query below shows.
  s.encodeVideo = 0;
  encoder.SetParameters(&s, 0);
  encoder.DescribeEncodingSettings(text);
  EXPECT_EQ(text, u"Custom Quality");
  std::string param;
  encoder.GetParameterAsString(Encoder::kParam_VideoCodec, param);
  EXPECT_EQ(param, "Sorenson Spark");
  // The string still holds the codec name from the call before, so this also checks that an
  // unknown parameter clears the output.
  encoder.GetParameterAsString("Other", param);
  EXPECT_EQ(param, "");
  FLVCore::Uninitialize();
}

TEST(FlvLibraryTest, OutputProperties) {
  Encoder encoder(nullptr, 0);
  // 77 is a marker: it must survive the failing queries, which shows that an error leaves the
  // caller's value alone.
  uint32_t value = 77;
  for (const char* name : {"Height", "Width", "Duration", "FrameRate", "KeyFrameInterval"})
    EXPECT_EQ(encoder.GetOutputProperty(name, &value), FLVCore::kErrNothingUsable) << name;
  // Property names are case-sensitive. An unknown name gets its own code even with no source set,
  // unlike the known names above.
  EXPECT_EQ(encoder.GetOutputProperty("height", &value), FLVCore::kErrUnknownProperty);
  EXPECT_EQ(value, 77u);

  TestSource source(320, 240, 10000, 29.97);
  ASSERT_EQ(encoder.SetSource(&source), 0u);
  EncodingSettings s;
  // The width is a percentage, so 10 percent of 320 gives 32. The height is left unset and takes
  // the cropped source height, 240 - 20 - 20 = 200.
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
  // Rates are 16.16 fixed point, cut rather than rounded: 29.97 * 65536 is 1964113.92 and becomes
  // 1964113.
  EXPECT_EQ(value, uint32_t(29.97 * 65536));
  encoder.GetOutputProperty("KeyFrameInterval", &value);
  // With no interval set, two seconds' worth of frames is reported. The doubling comes after the
  // cut, giving 3928226, whereas doubling first would give 3928227.
  EXPECT_EQ(value, 2 * uint32_t(29.97 * 65536));
  encoder.GetOutputProperty("Duration", &value);
  EXPECT_EQ(value, 10000u);
  // An all-ones frame rate selects the value given to SetTarvoFrameRate instead of the source's
  // own rate, so 25 is expected below and not 29.97.
  s.frameRate = 0xFFFFFFFF;
  s.inPoint = 1000;
  s.outPoint = 4000;
  s.cropTop = 500;  // more than the picture
  encoder.SetParameters(&s, Encoder::kWithSourceFields);
  encoder.SetTarvoFrameRate(25);
  encoder.GetOutputProperty("FrameRate", &value);
  EXPECT_EQ(value, 25u << 16);
  encoder.GetOutputProperty("KeyFrameInterval", &value);
  // Shifting by 17 is 25 * 2 in 16.16 fixed point, the same two-second rule as above.
  EXPECT_EQ(value, 25u << 17);
  encoder.GetOutputProperty("Duration", &value);
  // The trim decides the duration: 4000 - 1000 = 3000 ms, not the source's 10000.
  EXPECT_EQ(value, 3000u);
  encoder.GetOutputProperty("Height", &value);
  // Cropping 500 + 20 lines from 240 must not wrap round in unsigned arithmetic. The height comes
  // out as 32 instead.
  EXPECT_EQ(value, 32u);
  // The source is declared after the encoder and is destroyed first, so it is detached here to
  // keep the encoder from holding a pointer to a dead object.
  EXPECT_EQ(encoder.SetSource(nullptr), 0u);
  EXPECT_EQ(encoder.GetSource(), nullptr);
}

// The published QT atom container layout, written by the test itself.
struct TestAtom {
  std::string type;
  // Used for a leaf only. Emit ignores it as soon as the atom has children.
  std::vector<uint8_t> data;
  std::vector<TestAtom> children;
  uint32_t id = 1;
};

// Writes the most significant byte first, so 20 becomes 00 00 00 14 in hex.
void Put32(std::vector<uint8_t>& o, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) o.push_back(uint8_t(v >> s));
}

// Builds the children before the header, because the header starts with the total size. A leaf
// with a 32-bit value takes 20 + 4 = 24 bytes, and a parent holding just that leaf takes 44.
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
  // The child count is a 16-bit big-endian field at offsets 14 and 15, between the reserved bytes.
  out.push_back(uint8_t(a.children.size() >> 8)), out.push_back(uint8_t(a.children.size()));
  Put32(out, 0);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Puts 12 zero bytes before the root atom, so the root's size field is at offset 12 and its first
// child starts at 12 + 20 = 32.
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
// The reader accepts containers with this version value. The refusal test shows that another
// value, or no version atom, has the content ignored.
TestAtom Version() { return {"VERS", {0xFF, 0xFF, 0xFF, 0xFE}, {}}; }

// The returned settings belong to the encoder's allocation, so they are copied before
// FreeParameters releases them.
EncodingSettings Read(Encoder& encoder) {
  EncodingSettings* s = nullptr;
  encoder.GetParameters(&s, Encoder::kWithSourceFields);
  EncodingSettings copy = *s;
  encoder.FreeParameters(&s);
  return copy;
}

// The published layout read by the test itself: a 12-byte header, then atoms.
struct ReadAtom {
  std::string type;
  uint32_t id = 0;
  std::vector<uint8_t> data;
  std::vector<ReadAtom> children;
};

// The casts come before the shifts because a byte would otherwise be promoted to signed int, and a
// value of 0x80 or more shifted by 24 would reach the sign bit.
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Reads an atom of a known size and recurses into its children, taking each child's size from the
// child's own first four bytes. The checks are EXPECT because gtest's ASSERT macros need a void
// function.
ReadAtom ParseAtom(const uint8_t* p, size_t size) {
  ReadAtom a;
  EXPECT_GE(size, 20u);
  a.type.assign(reinterpret_cast<const char*>(p + 4), 4);
  a.id = Get32(p + 8);
  // Combining the bytes with OR lets a single check fail if one of the reserved bytes is not zero.
  EXPECT_EQ(p[12] | p[13] | p[16] | p[17] | p[18] | p[19], 0) << "reserved bits of " << a.type;
  const uint32_t count = uint32_t(p[14]) << 8 | p[15];
  size_t pos = 20;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t childSize = Get32(p + pos);
    EXPECT_LE(pos + childSize, size);
    a.children.push_back(ParseAtom(p + pos, childSize));
    pos += childSize;
  }
  if (count == 0) a.data.assign(p + 20, p + size);
  // Children must fill their parent exactly, with no gap or excess. For a leaf the position has
  // not moved from the end of the 20-byte header.
  EXPECT_EQ(pos, count ? size : 20u);
  return a;
}

// Flattens the direct children to text so that one comparison covers their order, ids and number.
// Types keep their trailing blank, as in \"CUE /1\".
std::string Types(const ReadAtom& a) {
  std::string t;
  for (const ReadAtom& c : a.children) t += c.type + "/" + std::to_string(c.id) + " ";
  return t;
}

TEST(FlvLibraryTest, StoredFormsHaveThePublishedLayout) {
  TestSource source(640, 360, 90000, 30);
  Encoder encoder(nullptr, 0);
  encoder.SetSource(&source);
  EncodingSettings s;
  s.keyFrameInterval = 60;
  // Four different values, so that swapping two sides in the writer or the reader would show.
  s.cropTop = 1, s.cropLeft = 2, s.cropBottom = 3, s.cropRight = 4;
  s.inPoint = 10, s.outPoint = 20;
  s.cuePoints.resize(2);
  s.cuePoints[0].time = 100, s.cuePoints[0].type = 0, s.cuePoints[0].name = "a";
  s.cuePoints[0].parameters = {{"k1", "v1"}, {"k2", "v2"}};
  s.cuePoints[1].time = 200, s.cuePoints[1].type = 1, s.cuePoints[1].name = "b";
  encoder.SetParameters(&s, Encoder::kWithSourceFields);

  unsigned char* blob = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(encoder.GetParameters(&blob, &size, 0), 0u);
  // The bytes are copied because the blob is released on the next line, while the checks go on to
  // the end of the test.
  const std::vector<uint8_t> bytes(blob, blob + size);
  encoder.FreeParameters(&blob);
  // A handle is a pointer to a pointer, so the data is at *handle. This form reports no size, and
  // the blob's size is used to compare the two.
  char** handle = nullptr;
  ASSERT_EQ(encoder.GetParameters(&handle, 0), 0u);
  EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t*>(*handle), reinterpret_cast<uint8_t*>(*handle) + size),
            bytes);
  encoder.FreeParameters(&handle);
  EXPECT_EQ(handle, nullptr);

  // 32 is the 12-byte lead plus the root's 20-byte header. Stopping here keeps the reads at offset
  // 12 inside the buffer.
  ASSERT_GT(bytes.size(), 32u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 12), std::vector<uint8_t>(12, 0));
  EXPECT_EQ(Get32(&bytes[12]), bytes.size() - 12);
  const ReadAtom root = ParseAtom(&bytes[12], bytes.size() - 12);
  EXPECT_EQ(root.type, "sean");
  EXPECT_EQ(root.id, 1u);
  // Ids count atoms of the same type under one parent, so the second cue point is CUE /2 while the
  // other atoms are number 1.
  EXPECT_EQ(Types(root), "VERS/1 time/1 vide/1 soun/1 FING/1 CUE /1 CUE /2 CROP/1 TRIM/1 ");
  EXPECT_EQ(root.children[0].data, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFE}));
  EXPECT_EQ(Types(root.children[2]), "envi/1 KEY /1 RATE/1 WIDT/1 HITE/1 CODC/1 LOCK/1 ALPH/1 PRCT/1 ");
  EXPECT_EQ(root.children[2].children[0].data, std::vector<uint8_t>{1});
  EXPECT_EQ(Get32(root.children[2].children[1].data.data()), 60u);
  EXPECT_EQ(Types(root.children[3]), "enso/1 SRAT/1 MONO/1 ");
  EXPECT_EQ(Types(root.children[4]), "DUR /1 HGHT/1 WDTH/1 ");
  // The fingerprint atom holds the duration, height and width of the attached source, not the
  // output size from the settings.
  EXPECT_EQ(Get32(root.children[4].children[0].data.data()), 90000u);
  EXPECT_EQ(Get32(root.children[4].children[1].data.data()), 360u);
  // A parameter's name and value are two sibling atoms tied together by their id: k1 and v1 have
  // id 1, k2 and v2 have id 2.
  EXPECT_EQ(Types(root.children[5]), "TIME/1 TYPE/1 NAME/1 PNAM/1 PVAL/1 PNAM/2 PVAL/2 ");
  // Strings are stored with their terminating NUL, so a name of one letter takes two bytes.
  EXPECT_EQ(root.children[5].children[2].data, (std::vector<uint8_t>{'a', 0}));
  EXPECT_EQ(root.children[6].children[1].data, std::vector<uint8_t>{1});
  EXPECT_EQ(Types(root.children[7]), "TOP /1 LEFT/1 BOTM/1 RGHT/1 ");
  EXPECT_EQ(Get32(root.children[7].children[1].data.data()), 2u);  // LEFT before BOTM
  EXPECT_EQ(Types(root.children[8]), "IN  /1 OUT /1 ");

  // Read back by another encoder on the same source: everything survives.
  Encoder other(nullptr, 0);
  // The same source gives the same fingerprint, so the reader applies cue points, trim and crop.
  other.SetSource(&source);
  other.SetParameters(bytes.data(), uint32_t(bytes.size()), 0);
  const EncodingSettings r = Read(other);
  EXPECT_EQ(r.keyFrameInterval, 60u);
  EXPECT_EQ(r.cropRight, 4u);
  EXPECT_EQ(r.outPoint, 20u);
  ASSERT_EQ(r.cuePoints.size(), 2u);
  EXPECT_EQ(r.cuePoints[0].parameters, s.cuePoints[0].parameters);
  EXPECT_EQ(r.cuePoints[1].type, 1u);
}

TEST(FlvLibraryTest, HandMadeContainersSetTheFields) {
  Encoder encoder(nullptr, 0);
  EncodingSettings start;
  // The starting values differ from zero, so the checks below can tell a field that was reset from
  // one that was kept.
  start.keyFrameInterval = 30;
  start.cropLeft = 4;
  encoder.SetParameters(&start, Encoder::kWithSourceFields);
  // The time has its top bit set. The reader takes the four bytes as signed and widens them to 64
  // bits, which turns 0x80000000 into 0xFFFFFFFF80000000.
  TestAtom cue{"CUE ", {}, {U32Atom("TIME", 0x80000000u), {"TYPE", {1}, {}}, {"NAME", {'x', 0}, {}},
                          {"PNAM", {'k', 0}, {}}, {"PVAL", {'v', 0}, {}}}};
  // There is no fingerprint atom and no source here, and the cue point and trim are still applied.
  const auto bytes =
      Container({Version(), {"vide", {}, {U32Atom("RATE", 250000)}}, cue, {"TRIM", {}, {U32Atom("OUT ", 5000)}}});
  ASSERT_EQ(encoder.SetParameters(bytes.data(), uint32_t(bytes.size()), 0), 0u);
  const EncodingSettings s = Read(encoder);
  EXPECT_EQ(s.videoBitrate, 250000u);
  EXPECT_EQ(s.keyFrameInterval, 0u);  // a 'vide' without 'KEY ' resets it
  // Like the key-frame interval, the video switch falls to 0 when a 'vide' atom comes without its
  // own 'envi' child.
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
  // A wrong version, no version atom and no bytes at all. Where there is a 'RATE' it is 1, so a
  // container that was wrongly applied would change the bitrate.
  std::vector<std::vector<uint8_t>> refused = {
      Container({{"VERS", {0xFF, 0xFF, 0xFF, 0xFF}, {}}, {"vide", {}, {U32Atom("RATE", 1)}}}),
      Container({{"vide", {}, {U32Atom("RATE", 1)}}}),
      {},
  };
  auto tooBig = Container({Version(), {"vide", {}, {U32Atom("RATE", 1)}}});
  // The offset skips the lead (12), the root header (20) and the version atom (24) to the low byte
  // of the size of 'vide'. The size goes from 44 to 240, while the root has 88 bytes.
  tooBig[12 + 20 + 24 + 3] = 0xF0;  // 'vide' larger than the root
  refused.push_back(tooBig);
  auto badCount = Container({Version(), {"vide", {}, {U32Atom("RATE", 1)}}});
  // Offset 15 is the low byte of the root's child count, which was 2.
  badCount[12 + 15] = 9;  // the root claims nine children
  refused.push_back(badCount);
  TestAtom deep = U32Atom("RATE", 1);
  // Each turn wraps the atom once more, so the sizes and counts are correct and only the nesting
  // of 40 levels is out of bounds.
  for (int i = 0; i < 40; ++i) deep = TestAtom{"vide", {}, {deep}};
  refused.push_back(Container({Version(), deep}));
  for (const auto& bytes : refused) {
    // A refused container still returns 0. Callers learn of the refusal from the unchanged
    // settings or the log, not from the result.
    EXPECT_EQ(encoder.SetParameters(bytes.data(), uint32_t(bytes.size()), 0), 0u);
    EXPECT_EQ(Read(encoder).videoBitrate, before.videoBitrate);
  }
  int errors = 0;
  for (const auto& [level, text] : progress.lines) errors += level == 4;
  // Six containers are refused but only four errors are logged. The two version cases are well
  // formed and are passed over without an error.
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

  // The two flags are separate because the duration decides about cue points and trim, while the
  // picture size decides about the crop.
  struct Case {
    uint32_t w, h;
    uint64_t ms;
    bool cues, crop;
  };
  // One millisecond of difference is enough to drop the cue points and trim. A different size with
  // the same duration drops only the crop.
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
  // Without a source there is nothing to compare the fingerprint with, and the cue points are
  // taken over.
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
  // Each failing call logs two lines, the action at level 5 and then the error at level 4. Entries
  // 0 to 3 come from the two reads, so the write starts at entry 4.
  ASSERT_GE(progress.lines.size(), 6u);
  EXPECT_EQ(progress.lines[0], (std::pair<int, std::string>{5, "Retrieving Entire Parameter Set"}));
  EXPECT_EQ(progress.lines[1],
            (std::pair<int, std::string>{4, "Error from Encoder::GetEntireParameterSet(3) : 3735879684"}));
  EXPECT_EQ(progress.lines[4], (std::pair<int, std::string>{5, "Setting Entire Parameter Set"}));

  for (uint8_t form : {0, 1, 2}) {
    ASSERT_EQ(encoder.GetParameters(form, &p, &size, 0), 0u);
    EXPECT_NE(p, nullptr);
    // The size starts at 9 and is overwritten by each read. Form 2 is the one that reports a
    // length, and the other two report 0.
    EXPECT_EQ(size == 0, form != 2);
    EXPECT_EQ(encoder.SetParameters(form, p, size, 0), 0u);
    // Memory must be released with the number of the form that allocated it. The call also clears
    // the pointer.
    EXPECT_EQ(encoder.FreeParameters(form, &p), 0u);
    EXPECT_EQ(p, nullptr);
  }
}

TEST(FlvLibraryTest, Base64OfAFiveByteBlob) {
  const uint8_t blob[] = {1, 2, 3, 4, 5};
  const std::string text = plv::flv::Base64Encode(blob, 5);
  EXPECT_EQ(text, "AQIDBAU=");
  // The decoded length follows the length of the text and not the padding, so 8 characters give 6
  // bytes and the last one is zero.
  EXPECT_EQ(plv::flv::Base64Decode(text), (std::vector<uint8_t>{1, 2, 3, 4, 5, 0}));
  // Characters outside the alphabet are skipped, and so is an '=' in the middle, but they still
  // count for the length. Ten characters make three groups of four, so 9 bytes, of which the
  // unfilled ones stay zero.
  EXPECT_EQ(plv::flv::Base64Decode("AQ\nID*BA=U"), (std::vector<uint8_t>{1, 2, 3, 4, 5, 0, 0, 0, 0}));
}

}  // namespace
