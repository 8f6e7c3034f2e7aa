// plvtool flv lib|presets|settings|remux: the FLV library's start-up, error
// texts, presets and settings forms, and remuxing an FLV file through the
// writer core.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flvlib/core/DestinationSink.h"
#include "flvlib/core/api/FLVCore.h"
#include "platform/flv/FlvTags.h"
#include "platform/flv/ScriptData.h"
#include "platform/resources/Resources.h"
#include "platform/win32/WideChar.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/FlvProgressWindow.h"
#include "tools/plvtool/FlvSettingsText.h"
#include "tools/plvtool/FlvTagReader.h"

namespace plvtool {
namespace {

using FLVCore::EncodingSettings;
using plv::flv::AmfBuffer;

// Exposes the FLV library as commands that inspect it, edit encoding settings, encode a file or
// rewrite an existing FLV. The settings commands share the kFields table, ApplySet and ApplyCue,
// which change a copy of the record that the caller then hands back to the encoder. FlvEncode
// passes its source and destination to an Encoder, while FlvRemux reads the tags itself and writes
// them through a DestinationSink, placing metadata and cue points among them. Library work starts
// with Initialize, which receives the host's resource module.
std::string Utf8(const std::u16string& s) { return Utf16ToUtf8(s); }

// The host's resource pack, FlvHost.pack beside plvtool (or on PLOVORA_PACK_PATH).
HMODULE HostModule() {
  // Loaded on the first call and kept for the rest of the process. A failed load is remembered as
  // null too and is not tried again.
  static HMODULE module = LoadLibraryW(u"FlvHost.pack");
  return module;
}

// The settings' fields in their order, read and written as raw numbers.
struct Field {
  const char* name;
  // Values travel as uint64_t whatever the member's type. The lambdas in the table capture
  // nothing, so they convert to these plain function pointers.
  uint64_t (*get)(const EncodingSettings&);
  void (*set)(EncodingSettings&, uint64_t);
};
// The name is the member's own spelling, so renaming a member of EncodingSettings also changes the
// --set name and the printed output. T must be the member's type, because the setter narrows to
// it.
#define PLV_FLV_FIELD(f, T)                                               \
  Field {                                                                 \
#f, [](const EncodingSettings& s) { return uint64_t(s.f); },            \
        [](EncodingSettings& s, uint64_t v) { s.f = static_cast<T>(v); } \
  }
// The order matters: it is the print order, and PrintSettingsRecord stops at cropTop when only
// encoding fields are wanted. A new encoding field therefore belongs before cropTop, and one tied
// to the source after it.
const Field kFields[] = {
    PLV_FLV_FIELD(encodeVideo, uint8_t),   PLV_FLV_FIELD(videoCodec, uint32_t),
    PLV_FLV_FIELD(encodeAlpha, uint8_t),   PLV_FLV_FIELD(frameRate, uint32_t),
    PLV_FLV_FIELD(keyFrameInterval, uint32_t), PLV_FLV_FIELD(videoBitrate, uint32_t),
    PLV_FLV_FIELD(width, uint32_t),        PLV_FLV_FIELD(height, uint32_t),
    PLV_FLV_FIELD(lockAspect, uint8_t),    PLV_FLV_FIELD(sizeInPercent, uint8_t),
    PLV_FLV_FIELD(encodeAudio, uint8_t),   PLV_FLV_FIELD(audioBitrate, uint32_t),
    PLV_FLV_FIELD(mono, uint8_t),          PLV_FLV_FIELD(cropTop, uint32_t),
    PLV_FLV_FIELD(cropBottom, uint32_t),   PLV_FLV_FIELD(cropLeft, uint32_t),
    PLV_FLV_FIELD(cropRight, uint32_t),    PLV_FLV_FIELD(inPoint, uint64_t),
    PLV_FLV_FIELD(outPoint, uint64_t),
};
#undef PLV_FLV_FIELD

// Splits at the first '=', so "width=640" looks up width and stores 640. The record changes only
// on success; a malformed text or an unknown name fills `error` and returns false.
bool ApplySet(const std::string& text, EncodingSettings& s, std::string* error) {
  const size_t eq = text.find('=');
  uint64_t v = 0;
  if (eq == std::string::npos || !ParseUnsigned(text.substr(eq + 1), &v)) {
    *error = "bad --set: " + text;
    return false;
  }
  const std::string name = text.substr(0, eq);
  for (const Field& f : kFields) {
    if (name == f.name) {
      f.set(s, v);
      return true;
    }
  }
  *error = "unknown field: " + name;
  return false;
}

// MS:event|navigation:NAME[:KEY=VALUE]...
bool ApplyCue(const std::string& text, EncodingSettings& s, std::string* error) {
  std::vector<std::string> parts;
  size_t start = 0;
  // Cuts at every colon, so neither the name nor a parameter can contain one.
  // "1500:navigation:intro:lang=en" gives the parts 1500, navigation, intro and lang=en.
  for (size_t colon; (colon = text.find(':', start)) != std::string::npos; start = colon + 1)
    parts.push_back(text.substr(start, colon - start));
  parts.push_back(text.substr(start));
  FLVCore::CuePoint cue;
  // Time, type and name are required. The size is tested first, so parts[0] and parts[1] exist
  // when they are read.
  if (parts.size() < 3 || !ParseUnsigned(parts[0], &cue.time) || (parts[1] != "event" && parts[1] != "navigation")) {
    *error = "bad --cue: " + text;
    return false;
  }
  cue.type = parts[1] == "navigation" ? 1 : 0;
  cue.name = parts[2];
  for (size_t i = 3; i < parts.size(); ++i) {
    const size_t eq = parts[i].find('=');
    if (eq == std::string::npos) {
      *error = "bad cue parameter: " + parts[i];
      return false;
    }
    // Only the first '=' separates, so "a=b=c" gives the key a and the value b=c.
    cue.parameters.emplace_back(parts[i].substr(0, eq), parts[i].substr(eq + 1));
  }
  // Appended only after every parameter has parsed, so a bad cue leaves the list as it was. Cues
  // keep the order in which they were given.
  s.cuePoints.push_back(std::move(cue));
  return true;
}

// A source made by the host: one video stream of a size, duration and rate.
class HostSource : public FLVCore::Source {
 public:
  // Describes a video stream without any media behind it, which is enough for the settings command
  // to give the encoder a size, duration and rate.
  HostSource(uint32_t w, uint32_t h, uint64_t durationMs, double framesPerSecond) {
    width = w;
    height = h;
    duration = durationMs;
    fps = framesPerSecond;
    FLVCore::StreamDesc desc{};
    desc.kind = 1;
    desc.timeScale = 1000;
    desc.word2 = w;
    desc.word3 = h;
    desc.unity = 0x00010001;
    desc.word5 = 24;
    streams.push_back(desc);
    // Index of the entry just pushed, the only one in `streams`.
    videoStream = 0;
  }
};

// Prints every error on stderr and the parameter logs at their level.
class LogProgress : public FLVCore::Progress {
 public:
  void Log(const std::stringstream& message, signed char level) override {
    std::fprintf(stderr, "log %d %s\n", level, message.str().c_str());
  }
};

int FlvLib(const Args& args) {
  // Operations run strictly from left to right, so the counts printed by "sources" and "presets"
  // show the library as the preceding operations left it.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& op = args[i];
    if (op == "init" || op == "init-null") {
      std::printf("init %s\n", Hex(int32_t(FLVCore::Initialize(op == "init" ? HostModule() : nullptr))).c_str());
    } else if (op == "uninit") {
      std::printf("uninit %s\n", Hex(int32_t(FLVCore::Uninitialize())).c_str());
    } else if (op == "error" && i + 1 < args.size()) {
      uint64_t code = 0;
      // Codes above 32 bits are refused here, so the cast below loses nothing.
      if (!ParseUnsigned(args[++i], &code) || code > 0xFFFFFFFFu) return Fail("bad code: " + args[i]);
      const uint32_t c = uint32_t(code);
      // Codes outside 0xDEAD0001 to 0xDEAD0019 are shown as kErrUnknownCode in the second column:
      // 0xDEAD0005 stays itself, while 5 is replaced. The description is still requested with the
      // code as typed.
      const uint32_t mapped = c < 0xDEAD0001 || c > 0xDEAD0019 ? FLVCore::kErrUnknownCode : c;
      std::u16string text;
      FLVCore::GetErrorDescription(c, text);
      std::printf("error %s %s \"%s\"\n", Hex(int32_t(c)).c_str(), Hex(int32_t(mapped)).c_str(), Utf8(text).c_str());
    } else if (op == "sources") {
      std::printf("sources %zu\n", FLVCore::Source::s_SubclassRegistry.size());
    } else if (op == "presets") {
      std::printf("presets %zu\n", FLVCore::s_Presets.size());
    } else {
      return Fail("bad op: " + op);
    }
  }
  return 0;
}

int FlvPresets(const Args& args) {
  if (!args.empty()) return Fail("usage: plvtool flv presets");
  FLVCore::Initialize(HostModule());
  // The presets and the default index are read between Initialize and Uninitialize, and the index
  // printed is the number that --preset takes.
  for (size_t i = 0; i < FLVCore::s_Presets.size(); ++i) {
    const FLVCore::Preset& p = FLVCore::s_Presets[i];
    std::printf("preset %zu \"%s\" \"%s\" videoCodec %u videoBitrate %u audioBitrate %u mono %u\n", i,
                Utf8(p.name).c_str(), Utf8(p.description).c_str(), p.settings.videoCodec, p.settings.videoBitrate,
                p.settings.audioBitrate, unsigned(p.settings.mono));
  }
  std::printf("default %d\n", FLVCore::s_DefaultPreset);
  FLVCore::Uninitialize();
  return 0;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // Stream-buffer iterators copy raw bytes without skipping white space. An empty file succeeds
  // with an empty vector.
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The encoder's settings after the options, in the encoder's record.
EncodingSettings CurrentSettings(FLVCore::Encoder& encoder) {
  EncodingSettings* s = nullptr;
  encoder.GetParameters(&s, FLVCore::Encoder::kWithSourceFields);
  // The record belongs to the encoder's allocation, so it is copied before FreeParameters takes it
  // back. Callers edit the copy and must pass it to SetParameters for a change to take effect.
  EncodingSettings copy = *s;
  encoder.FreeParameters(&s);
  return copy;
}

}  // namespace

// Defined between the two unnamed namespaces because it needs external linkage, while still seeing
// kFields above.
void PrintSettingsRecord(const EncodingSettings& s, const char* prefix, bool encodingFieldsOnly) {
  for (const Field& f : kFields) {
    // The short form ends at the first crop field, so it prints encodeVideo through mono and
    // leaves out crop, in and out points and cues.
    if (encodingFieldsOnly && std::strcmp(f.name, "cropTop") == 0) break;
    std::printf("%s%s %llu\n", prefix, f.name, static_cast<unsigned long long>(f.get(s)));
  }
  if (encodingFieldsOnly) return;
  for (size_t i = 0; i < s.cuePoints.size(); ++i) {
    const FLVCore::CuePoint& c = s.cuePoints[i];
    std::printf("%scue %zu %llu %u \"%s\"", prefix, i, static_cast<unsigned long long>(c.time), c.type, c.name.c_str());
    for (const auto& [name, value] : c.parameters) std::printf(" %s=%s", name.c_str(), value.c_str());
    std::printf("\n");
  }
}

namespace {

int FlvSettings(const Args& args) {
  FLVCore::Initialize(HostModule());
  LogProgress progress;
  FLVCore::Encoder encoder(&progress, 0);
  std::unique_ptr<HostSource> source;
  // These properties are printed in any successful run; names from --output are added after them.
  std::vector<std::string> outputs = {"Height", "Width", "Duration", "FrameRate", "KeyFrameInterval"};
  int status = 0;
  for (size_t i = 0; i < args.size() && status == 0; ++i) {
    const std::string& o = args[i];
    // Options come strictly in pairs here, so a last word without a partner is an error. The first
    // failure ends the loop through `status`.
    if (i + 1 >= args.size()) {
      status = Fail("missing value for " + o);
      break;
    }
    const std::string& value = args[++i];
    std::string error;
    uint64_t v = 0;
    if (o == "--preset") {
      if (!ParseUnsigned(value, &v) || v >= FLVCore::s_Presets.size()) {
        status = Fail("bad preset: " + value);
      } else {
        encoder.SetParameters(&FLVCore::s_Presets[size_t(v)].settings, 0);
      }
    } else if (o == "--set" || o == "--cue") {
      // One change is a read, an edit and a write of the whole record, which keeps the effect of
      // earlier options. Reading and writing use the same kWithSourceFields flag, while presets
      // are applied with flags 0.
      EncodingSettings s = CurrentSettings(encoder);
      if (!(o == "--set" ? ApplySet(value, s, &error) : ApplyCue(value, s, &error)))
        status = Fail(error);
      else
        encoder.SetParameters(&s, FLVCore::Encoder::kWithSourceFields);
    } else if (o == "--source") {
      unsigned w = 0, h = 0;
      unsigned long long ms = 0;
      double fps = 0;
      int n = 0;
      // %n does not count as a conversion, so a full match returns 3. For "640x480:10000:29.97" n
      // becomes 13, where the second colon starts the rate. For "640x480:10000" the character at
      // 13 is the terminator and fps stays 0.
      if (std::sscanf(value.c_str(), "%ux%u:%llu%n", &w, &h, &ms, &n) != 3 ||
          (value[size_t(n)] != 0 && std::sscanf(value.c_str() + n, ":%lf", &fps) != 1)) {
        status = Fail("bad --source: " + value);
      } else {
        source = std::make_unique<HostSource>(w, h, ms, fps);
        // The encoder gets a plain pointer; `source` keeps the ownership.
        encoder.SetSource(source.get());
      }
    } else if (o == "--tarvo") {
      if (!ParseUnsigned(value, &v)) status = Fail("bad --tarvo: " + value);
      encoder.SetTarvoFrameRate(uint32_t(v));
    } else if (o == "--load") {
      uint32_t r = 0;
      // rfind with position 0 can match only at the start, so this is a prefix test. substr(5)
      // then drops "blob:", and substr(7) below drops "base64:".
      if (value.rfind("blob:", 0) == 0) {
        std::vector<uint8_t> blob;
        if (!ReadWholeFile(value.substr(5), &blob)) {
          status = Fail("cannot read " + value.substr(5));
          break;
        }
        r = encoder.SetParameters(FLVCore::Encoder::kFormBlob, blob.data(), uint32_t(blob.size()), 0);
      } else if (value.rfind("base64:", 0) == 0) {
        r = encoder.SetParameters(value.substr(7), 0);
      } else {
        status = Fail("bad --load: " + value);
        break;
      }
      // The library's answer is printed and not turned into a failure, so a refused load still
      // leads to the settings printout.
      std::printf("load %s\n", Hex(int32_t(r)).c_str());
    } else if (o == "--save") {
      if (value.rfind("blob:", 0) == 0) {
        void* blob = nullptr;
        uint32_t size = 0;
        const uint32_t r = encoder.GetParameters(FLVCore::Encoder::kFormBlob, &blob, &size, 0);
        std::ofstream out(value.substr(5), std::ios::binary);
        // The bytes have to be written before FreeParameters releases the blob. With no blob the
        // output file is created empty.
        if (blob) out.write(static_cast<const char*>(blob), std::streamsize(size));
        encoder.FreeParameters(FLVCore::Encoder::kFormBlob, &blob);
        if (!out) {
          status = Fail("cannot write " + value.substr(5));
          break;
        }
        std::printf("save %s size %u\n", Hex(int32_t(r)).c_str(), size);
      } else if (value == "base64") {
        std::string text;
        const uint32_t r = encoder.GetParameters(text, 0);
        std::printf("save %s size %zu\nbase64 %s\n", Hex(int32_t(r)).c_str(), text.size(), text.c_str());
      } else {
        status = Fail("bad --save: " + value);
      }
    } else if (o == "--output") {
      outputs.push_back(value);
    } else {
      status = Fail("unknown option: " + o);
    }
  }
  // The final settings, description and outputs appear only when no option failed; result lines
  // from --load and --save are already out by then.
  if (status == 0) {
    const EncodingSettings s = CurrentSettings(encoder);
    PrintSettingsRecord(s, "", false);
    std::u16string description;
    encoder.DescribeEncodingSettings(description);
    std::printf("describe \"%s\"\n", Utf8(description).c_str());
    for (const char* name : {FLVCore::Encoder::kParam_VideoCodec, FLVCore::Encoder::kParam_AudioCodec}) {
      std::string text;
      encoder.GetParameterAsString(name, text);
      std::printf("param %s \"%s\"\n", name, text.c_str());
    }
    for (const std::string& name : outputs) {
      uint32_t value = 0;
      const uint32_t r = encoder.GetOutputProperty(name.c_str(), &value);
      // Zero means success and the value is printed as a decimal; otherwise the error code takes
      // its place in hex.
      if (r == 0)
        std::printf("output %s %u\n", name.c_str(), value);
      else
        std::printf("output %s %s\n", name.c_str(), Hex(int32_t(r)).c_str());
    }
  }
  // `source` is declared after `encoder` and so is destroyed before it. Detaching it here keeps
  // the encoder from holding a pointer to a deleted source.
  encoder.SetSource(nullptr);
  FLVCore::Uninitialize();
  return status;
}

// Maps the codec id from the low four bits of a video tag's first byte to the writer's kind. Ids 4
// and 5 share the VP6 kind and differ only in `alpha`. Zero means that the writer cannot take the
// codec, and the caller must stop.
int CodecKindOf(uint8_t codecId, bool* alpha) {
  *alpha = codecId == 5;
  switch (codecId) {
    case 2: return plv::flv::kSorensonKind;
    case 3: return plv::flv::kScreenVideoKind;
    case 4:
    case 5: return plv::flv::kVp6Kind;
    default: return 0;
  }
}

// IN's audio and video tags into OUT through the writer core, with the
// settings' metadata and cue points.
int FlvRemux(const Args& args) {
  if (args.size() < 2) return Fail("usage: plvtool flv remux IN.flv OUT.flv [OPTION]...");
  FLVCore::Initialize(HostModule());
  // Uninitializes on each of the many returns below. Being declared first, it is destroyed last,
  // after the destination and the settings.
  struct Uninit {
    ~Uninit() { FLVCore::Uninitialize(); }
  } uninit;
  FLVCore::EncodingSettings settings;
  settings.CopyEncodingFields(FLVCore::s_DefaultSettings);
  uint32_t width = 0, height = 0;
  double fps = 0;
  // Optional, so that an explicit --duration 0 differs from no option, where the last timestamp is
  // used.
  std::optional<uint64_t> duration;
  uint64_t delay = 0, shift = 0;
  // Options act on one record in command-line order, and the whole line is checked before the
  // input is read or the output opened.
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& o = args[i];
    const bool hasValue = i + 1 < args.size();
    uint64_t v = 0;
    std::string error;
    if (o == "--preset" && hasValue) {
      if (!ParseUnsigned(args[++i], &v) || v >= FLVCore::s_Presets.size()) return Fail("bad preset: " + args[i]);
      settings.CopyEncodingFields(FLVCore::s_Presets[size_t(v)].settings);
    } else if (o == "--set" && hasValue) {
      if (!ApplySet(args[++i], settings, &error)) return Fail(error);
    } else if (o == "--cue" && hasValue) {
      if (!ApplyCue(args[++i], settings, &error)) return Fail(error);
    } else if ((o == "--width" || o == "--height" || o == "--duration" || o == "--delay" || o == "--shift") &&
               hasValue) {
      if (!ParseUnsigned(args[++i], &v)) return Fail("bad value for " + o + ": " + args[i]);
      if (o == "--width") width = uint32_t(v);
      if (o == "--height") height = uint32_t(v);
      if (o == "--duration") duration = v;
      if (o == "--delay") delay = v;
      if (o == "--shift") shift = v;
    } else if (o == "--fps" && hasValue) {
      char* end = nullptr;
      fps = std::strtod(args[++i].c_str(), &end);
      if (*end || fps < 0) return Fail("bad frame rate: " + args[i]);
    } else {
      return Fail("unknown option: " + o);
    }
  }

  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(args[0], &bytes)) return Fail("cannot read " + args[0]);
  FlvInput in;
  std::string error;
  if (!ReadFlvInput(bytes.data(), bytes.size(), &in, &error)) return Fail(args[0] + ": " + error);

  plv::flv::StreamState state;
  uint8_t videoCodecId = 0;
  uint64_t lastStamp = 0;
  // A first pass over the tags, needed because the header and metadata come before the media yet
  // state which streams exist, the codec and the duration.
  for (const FlvInputTag& t : in.tags) {
    // An empty tag would have no header byte, so refusing it here makes the later reads of
    // t.data[0] and the subtraction t.size - 1 valid.
    if (t.size == 0) return Fail("empty tag in " + args[0]);
    if (t.type == plv::flv::kAudioTag) state.hasAudio = 1;
    // Only the first video tag sets the codec id for the metadata. The write loop below looks at
    // each tag's own id.
    if (t.type == plv::flv::kVideoTag && !state.hasVideo) {
      state.hasVideo = 1;
      videoCodecId = t.data[0] & 0x0F;
    }
    // Takes the maximum rather than the last tag's value, so the result does not depend on the
    // order of the tags.
    lastStamp = std::max<uint64_t>(lastStamp, t.timestamp);
  }

  std::vector<plv::flv::CueView> cues;
  // The views point at the parameters inside settings.cuePoints, so that list must not change
  // until the last cue is written.
  for (const FLVCore::CuePoint& c : settings.cuePoints) cues.push_back({c.name, c.time, c.type, &c.parameters});

  FLVCore::Destination* out = nullptr;
  const uint32_t opened = FLVCore::Destination::Factory(&out, args[1].c_str());
  if (opened) return Fail("cannot create " + args[1] + ": " + Hex(int32_t(opened)));
  // Deletes the destination on every later return. The sink refers to the same object and, being
  // declared after the owner, is destroyed before it.
  std::unique_ptr<FLVCore::Destination> owner(out);
  FLVCore::DestinationSink sink(*out);

  size_t tags = 0, audio = 0, video = 0, cueTags = 0;
  const auto check = [&](uint32_t r) {
    if (r) std::fprintf(stderr, "plvtool: writing %s failed: %s\n", args[1].c_str(), Hex(int32_t(r)).c_str());
    return r == 0;
  };
  plv::flv::WriteFlvHeader(sink, state);
  {
    plv::flv::MetaData meta;
    // The default is the largest input timestamp, without --delay or --shift added.
    meta.durationMs = duration.value_or(lastStamp);
    meta.hasVideo = state.hasVideo;
    meta.width = width;
    meta.height = height;
    meta.videoBitrate = settings.videoBitrate;
    // Stored as 16.16 fixed point: 25 becomes 1638400, and 29.97 becomes 1964113 after the
    // fraction is cut off.
    meta.frameRate = uint32_t(fps * 65536.0);
    meta.videoCodecId = videoCodecId;
    meta.hasAudio = state.hasAudio;
    meta.audioBitrate = settings.audioBitrate;
    meta.audioDelayMs = double(delay);
    meta.cues = cues;
    AmfBuffer amf;
    plv::flv::BuildOnMetaData(meta, amf);
    if (!check(plv::flv::WriteScriptTag(sink, amf, 0))) return 1;
    // The metadata counts as a tag, so the final total is audio plus video plus cues plus one.
    ++tags;
  }
  size_t nextCue = 0;
  AmfBuffer cueAmf;
  const auto writeCue = [&]() {
    // Advances the shared index, so a cue is written at most once, whether from the tag loop or
    // from the loop after it.
    const plv::flv::CueView& c = cues[nextCue++];
    cueAmf.Clear();
    plv::flv::WriteCuePoint(c, "onCuePoint", cueAmf, true);
    ++tags;
    ++cueTags;
    return check(plv::flv::WriteScriptTag(sink, cueAmf, uint32_t(c.timeMs + delay + shift)));
  };
  for (const FlvInputTag& t : in.tags) {
    // --delay moves video and cues against the audio, while --shift moves everything and is added
    // only on writing. With delay 100 and shift 50, a video tag at 40 is compared as 140 and
    // written at 190; an audio tag at 40 is compared as 40 and written at 90.
    const uint64_t stamp = t.type == plv::flv::kVideoTag ? t.timestamp + delay : t.timestamp;
    // Several cues may fall before one tag. They are taken in list order without sorting, so a cue
    // waits for those listed ahead of it.
    while (nextCue < cues.size()) {
      const uint64_t cueStamp = cues[nextCue].timeMs + delay;
      // On equal times a cue goes after the audio tag but before the video tag. With a cue at 140,
      // audio at 140 is written first, then the cue, then video at 140.
      const bool before = t.type == plv::flv::kAudioTag ? stamp > cueStamp : stamp >= cueStamp;
      if (!before) break;
      if (!writeCue()) return 1;
    }
    uint32_t r = 0;
    if (t.type == plv::flv::kAudioTag) {
      plv::flv::TagRecord tag;
      tag.type = plv::flv::kAudioTag;
      tag.timestamp = uint32_t(stamp + shift);
      // The first payload byte is the audio format byte, which the record holds apart from the
      // sound data; hence the size less one.
      tag.headerByte = t.data[0];
      tag.size = t.size - 1;
      tag.data = t.data + 1;
      r = plv::flv::WriteMediaTag(sink, tag);
      ++audio;
    } else {
      bool alpha = false;
      const uint8_t codecId = t.data[0] & 0x0F;
      const int kind = CodecKindOf(codecId, &alpha);
      if (kind == 0) return Fail("video codec id " + std::to_string(codecId) + " cannot be written");
      // VP6 payloads carry one more byte after the frame and codec byte, so two are dropped for
      // them. The size test below keeps t.size - skip from wrapping around.
      const uint32_t skip = kind == plv::flv::kVp6Kind ? 2 : 1;
      if (t.size < skip) return Fail("short video tag in " + args[0]);
      // The upper four bits are the frame type, with 1 for a key frame: 0x12 is a key frame of
      // codec 2 and 0x22 is an inter frame of the same codec.
      const bool key = (t.data[0] >> 4) == 1;
      r = plv::flv::WriteVideoFrameTag(kind, sink, state, key, t.data + skip, t.size - skip,
                                       uint32_t(stamp + shift), int32_t(width), int32_t(height), alpha);
      ++video;
    }
    ++tags;
    if (!check(r)) return 1;
  }
  // Cues later than the last tag have not been reached by the loop above and are written at the
  // end.
  while (nextCue < cues.size())
    if (!writeCue()) return 1;
  // Closed explicitly so that a failure at this last step is reported; leaving it to the owner's
  // destructor would hide the result.
  if (!check(out->Close())) return 1;
  std::printf("tags %zu audio %zu video %zu cues %zu\n", tags, audio, video, cueTags);
  return 0;
}

}  // namespace

// Prints every callback of an encoding; answers `answer` from the
// `answerFrom`-th UpdateProgress on.
class EncodeProgress : public FLVCore::Progress {
 public:
  bool printProgress = false;
  uint32_t answer = 0;
  // Counted from 1; zero turns the answer off, so UpdateProgress then returns 0 throughout.
  uint64_t answerFrom = 0;
  void SetData(std::map<std::string, void*> data) override {
    for (const auto& [key, value] : data) {
      // The map stores everything as void*. The two path entries really point at UTF-16 text,
      // while the others are printed as the number held in the pointer itself.
      if (key == "sourcepath" || key == "destpath")
        std::printf("setdata %s \"%s\"\n", key.c_str(), Utf8(static_cast<const char16_t*>(value)).c_str());
      else
        std::printf("setdata %s %llu\n", key.c_str(), static_cast<unsigned long long>(uintptr_t(value)));
    }
  }
  void Starting() override { std::printf("starting\n"); }
  uint32_t UpdateProgress(double fraction, double elapsed, HBITMAP, void*) override {
    // Incremented before the comparison, so an answer of 5 from report 3 gives 0, 0, 5, 5 and so
    // on.
    ++reports;
    if (printProgress) std::printf("progress %.6f %.3f\n", fraction, elapsed);
    return answerFrom != 0 && reports >= answerFrom ? answer : 0;
  }
  void Done() override { std::printf("done\n"); }
  void Log(const std::stringstream& message, signed char level) override {
    std::printf("log %d \"%s\"\n", level, message.str().c_str());
  }
  // Both Log overloads print the same line on stdout, so the output does not depend on which form
  // the library calls.
  void Log(const std::string& message, signed char level) override {
    std::printf("log %d \"%s\"\n", level, message.c_str());
  }

 private:
  uint64_t reports = 0;
};

int FlvEncode(const Args& args) {
  if (args.size() < 2) return Fail("usage: plvtool flv encode IN OUT.flv [OPTION]...");
  // Switches are handled at once, but these pairs wait until the encoder exists, because most of
  // them change its settings.
  std::vector<std::pair<std::string, std::string>> options;
  bool wide = false, printProgress = false, window = false;
  ProgressWindowOptions windowOptions;
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--wide") {
      wide = true;
    } else if (args[i] == "--progress") {
      printProgress = true;
    } else if (args[i] == "--progress-dialog") {
      window = true;
    } else if (args[i] == "--batch") {
      windowOptions.batch = true;
    } else if (args[i] == "--keep-open") {
      windowOptions.keepOpen = true;
    } else if (args[i] == "--press" && i + 1 < args.size()) {
      if (!ParsePress(args[++i], &windowOptions)) return Fail("bad --press: " + args[i] + " (cancel@N or batch@N)");
    } else if (args[i] == "--answer" && i + 1 < args.size() && (args[i + 1] == "yes" || args[i + 1] == "no")) {
      windowOptions.answers.push_back(args[++i] == "yes");
    } else if (i + 1 < args.size()) {
      // Pairs are stored unchecked; an unknown name is refused only in the loop that applies them.
      options.emplace_back(args[i], args[i + 1]);
      ++i;
    } else {
      return Fail("missing value for " + args[i]);
    }
  }
  FLVCore::Initialize(HostModule());
  EncodeProgress progress;
  progress.printProgress = printProgress;
  std::unique_ptr<ProgressWindowRun> progressWindow;
  if (window) {
    // Without a display Qt is switched to its offscreen platform. The last argument 0 keeps a
    // platform the user has already set, and the call must come before the window starts.
    if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::string error;
    progressWindow = StartProgressWindow(windowOptions, &error);
    if (!progressWindow) return Fail(error);
  }
  uint64_t flags = 0;
  // The flags go into the encoder's constructor, so they are looked up ahead of the other options.
  // If the option is repeated, the last value counts.
  for (const auto& [o, value] : options)
    if (o == "--flags" && !ParseUnsigned(value, &flags)) return Fail("bad --flags: " + value);
  auto finish = [](uint32_t r) {
    std::printf("result 0x%08X\n", r);
    return r == 0 ? 0 : 1;
  };
  FLVCore::Source* source = nullptr;
  const uint32_t sr = wide ? FLVCore::Source::Factory(&source, Utf8ToUtf16(args[0]).c_str())
                           : FLVCore::Source::Factory(&source, args[0].c_str());
  // A zero code with a null source still counts as a failure and gets a code of its own; the
  // destination below is treated in the same way.
  if (sr != 0 || !source) return finish(sr ? sr : FLVCore::kErrNothingUsable);
  // Both owners are declared before the encoder, so the encoder is destroyed while its source and
  // destination still exist.
  std::unique_ptr<FLVCore::Source> sourceOwner(source);
  FLVCore::Destination* destination = nullptr;
  const uint32_t dr = wide ? FLVCore::Destination::Factory(&destination, Utf8ToUtf16(args[1]).c_str())
                           : FLVCore::Destination::Factory(&destination, args[1].c_str());
  if (dr != 0 || !destination) return finish(dr ? dr : FLVCore::kErrOutputCreate);
  std::unique_ptr<FLVCore::Destination> destinationOwner(destination);
  FLVCore::Encoder encoder(progressWindow ? progressWindow->Progress() : &progress, uint32_t(flags));
  encoder.SetSource(source);
  encoder.SetDestination(destination);
  for (const auto& [o, value] : options) {
    std::string error;
    uint64_t v = 0;
    // Taken anew for each option, so an edit builds on what earlier presets, --set and --settings
    // options left in the encoder.
    EncodingSettings s = CurrentSettings(encoder);
    if (o == "--preset") {
      if (!ParseUnsigned(value, &v) || v >= FLVCore::s_Presets.size()) return Fail("bad preset: " + value);
      encoder.SetParameters(&FLVCore::s_Presets[size_t(v)].settings, 0);
    } else if (o == "--set" || o == "--cue") {
      std::string text = value;
      // A numeric cue type: 0 event, 1 navigation.
      if (o == "--cue") {
        // For "1500:1:intro" a is 4 and b is 6, so the type is "1" and the text becomes
        // "1500:navigation:intro", the form ApplyCue accepts. With fewer than two colons the text
        // stays as it is, and ApplyCue refuses it.
        const size_t a = text.find(':'), b = a == std::string::npos ? a : text.find(':', a + 1);
        if (b != std::string::npos) {
          const std::string type = text.substr(a + 1, b - a - 1);
          if (type == "0" || type == "1") text = text.substr(0, a + 1) + (type == "1" ? "navigation" : "event") + text.substr(b);
        }
      }
      if (!(o == "--set" ? ApplySet(text, s, &error) : ApplyCue(text, s, &error))) return Fail(error);
      encoder.SetParameters(&s, FLVCore::Encoder::kWithSourceFields);
    } else if (o == "--in" || o == "--out") {
      if (!ParseUnsigned(value, &v)) return Fail("bad " + o + ": " + value);
      (o == "--in" ? s.inPoint : s.outPoint) = v;
      encoder.SetParameters(&s, FLVCore::Encoder::kWithSourceFields);
    } else if (o == "--tarvo") {
      if (!ParseUnsigned(value, &v)) return Fail("bad --tarvo: " + value);
      encoder.SetTarvoFrameRate(uint32_t(v));
    } else if (o == "--settings") {
      uint32_t r = 0;
      if (value.rfind("blob:", 0) == 0) {
        std::vector<uint8_t> blob;
        if (!ReadWholeFile(value.substr(5), &blob)) return Fail("cannot read " + value.substr(5));
        r = encoder.SetParameters(FLVCore::Encoder::kFormBlob, blob.data(), uint32_t(blob.size()), 0);
      } else if (value.rfind("base64:", 0) == 0) {
        r = encoder.SetParameters(value.substr(7), 0);
      } else {
        return Fail("bad --settings: " + value);
      }
      // Refused settings end the run before encoding, with the library's code as the printed
      // result.
      if (r != 0) return finish(r);
    } else if (o == "--answer") {
      const size_t at = value.find('@');
      uint64_t n = 0;
      int64_t answer = 0;
      // N counts reports from 1, and zero is refused because answerFrom uses it for "off".
      if (at == std::string::npos || !ParseUnsigned(value.substr(at + 1), &n) || n == 0)
        return Fail("bad --answer: " + value);
      char* end = nullptr;
      answer = std::strtoll(value.substr(0, at).c_str(), &end, 0);
      if (!end || *end) return Fail("bad --answer: " + value);
      // Going through int32_t lets a negative answer keep its bit pattern: -1 becomes 0xFFFFFFFF.
      progress.answer = uint32_t(int32_t(answer));
      progress.answerFrom = n;
    } else if (o != "--flags") {
      return Fail("unknown option: " + o);
    }
  }
  const uint32_t r = encoder.Encode();
  if (progressWindow) progressWindow->Finish();
  // The destination is closed even after a failed encoding. The encoder's error takes precedence,
  // and the close result counts only when encoding succeeded.
  const uint32_t c = destination->Close();
  return finish(r ? r : c);
}

PLV_COMMAND("flv lib", "OP... (init init-null uninit error CODE sources presets)", FlvLib);
PLV_COMMAND("flv presets", "", FlvPresets);
PLV_COMMAND("flv encode", "IN OUT.flv [--preset N] [--set FIELD=VALUE]... [--cue MS:TYPE:NAME[:K=V]...]... [--in MS --out MS] [--tarvo FPS] [--flags N] [--settings base64:TEXT|blob:FILE] [--progress] [--answer VALUE@N] [--wide] [--progress-dialog [--batch] [--keep-open] [--press cancel@N|batch@N] [--answer yes|no]...]", FlvEncode);
PLV_COMMAND("flv settings", "[--preset N] [--set FIELD=VALUE] [--cue MS:event|navigation:NAME[:KEY=VALUE]...] [--source WxH:DURATION_MS[:FPS]] [--tarvo FPS] [--load blob:FILE|base64:TEXT] [--save blob:FILE|base64] [--output NAME]...", FlvSettings);
PLV_COMMAND("flv remux", "IN.flv OUT.flv [--preset N] [--set F=V]... [--cue ...]... [--width W --height H] [--fps F] [--duration MS] [--delay MS] [--shift MS]", FlvRemux);

}  // namespace plvtool
