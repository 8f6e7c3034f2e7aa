// plvtool flv source info|pull|preview: the FLV library's sources as the
// encoder and the parameter panes drive them: their ratings and stream
// descriptions, the samples of the data procedure (or GetSamples) written as
// PNG pictures and a WAV file, and preview frames.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "flvlib/core/DSSource.h"
#include "flvlib/core/FLVEncoder.h"
#include "flvlib/core/SourceKinds.h"
#include "flvlib/core/api/FLVCore.h"
#include "platform/gdi/Gdi.h"
#include "platform/media/MovieExport.h"
#include "platform/media/Movies.h"
#include "platform/resources/Resources.h"
#include "platform/win32/WideChar.h"
#include "studio/imaging/PixelFormats.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/PngOut.h"

namespace plvtool {
namespace {

using FLVCore::Source;
using FLVCore::StreamDesc;
using plv::media::FourCC;
namespace mv = plv::media;
using plv::media::MovieExportGetDataParams;

// Loaded on the first call and kept for the life of the process, so later calls share one handle.
HMODULE HostModule() {
  static HMODULE module = LoadLibraryW(u"FlvHost.pack");
  return module;
}

// Keeps the library initialized for a scope. The commands declare it before the input and the
// source, so that both are destroyed before Uninitialize runs.
struct Library {
  Library() { FLVCore::Initialize(HostModule()); }
  ~Library() { FLVCore::Uninitialize(); }
};

// How the input reaches the library: a path (narrow or wide), or, made
// through the movie layer, a data reference, a movie or exporter procedures.
struct InputForm {
  bool wide = false, movie = false, dataRef = false, callbacks = false;
};

// Sets the flag that belongs to the option; false means the option is not an input form, and the
// callers then report it as unknown. Several flags may be set at once, and Make decides which one
// counts.
bool ParseForm(const std::string& o, InputForm* form) {
  bool* flag = o == "--wide" ? &form->wide : o == "--movie" ? &form->movie : o == "--dataref" ? &form->dataRef
               : o == "--callbacks" ? &form->callbacks : nullptr;
  if (flag) *flag = true;
  return flag != nullptr;
}

// The input and what the host made for it, released after the source.
class HostInput {
 public:
  // Goes from the dependent to what it depends on: the procedures while their exporter is still
  // open, then the exporter, then the movie they were made for, and the alias last. The callers
  // declare the source after this object, so it is gone by then.
  ~HostInput() {
    for (auto& [procs, refCon] : procs_) mv::MovieExportDisposeGetDataAndPropertiesProcs(exporter_, nullptr, nullptr, refCon);
    if (exporter_) mv::CloseComponent(exporter_);
    if (movie_) mv::DisposeMovie(movie_);
    mv::DisposeHandle(alias_);
  }

  // False with a message when the movie layer cannot make the input.
  bool Make(const std::string& path, const InputForm& form, std::string* error) {
    // The zeroed payload also supplies the terminator of the paths copied below.
    std::memset(&in_, 0, sizeof in_);
    form_ = form;
    // A data reference wins over a movie and a movie over callbacks when several are asked for;
    // --wide matters only when none of them is.
    if (!form.movie && !form.dataRef && !form.callbacks) {
      if (form.wide) {
        in_.kind = Source::InputWidePath;
        const std::u16string w = Utf8ToUtf16(path);
        // Copies whole UTF-16 units, two bytes each, and holds back the last two bytes, so a path
        // too long for the payload is cut and still ends in a zero.
        std::memcpy(in_.payload, w.c_str(), std::min(sizeof in_.payload - 2, w.size() * 2));
      } else {
        in_.kind = Source::InputAnsiPath;
        std::memcpy(in_.payload, path.c_str(), std::min(sizeof in_.payload - 1, path.size()));
      }
      path_ = path;
      return true;
    }
    mv::FSSpec spec{};
    std::error_code ec;
    const std::string full = std::filesystem::absolute(path, ec).string();
    if (mv::NativePathNameToFSSpec(full.c_str(), &spec, 0) != 0 || mv::QTNewAlias(&spec, &alias_, true) != 0) {
      *error = "no data reference for " + path;
      return false;
    }
    if (form.dataRef) {
      in_.kind = Source::InputDataRef;
      // The payload takes the handle itself, not what it points to, with the four-byte type
      // directly behind it. The alias stays owned by this object.
      std::memcpy(in_.payload, &alias_, sizeof alias_);
      std::memcpy(in_.payload + sizeof alias_, &mv::kAliasDataRefType, 4);
      return true;
    }
    const int16_t opened = mv::NewMovieFromDataRef(&movie_, 0, nullptr, alias_, mv::kAliasDataRefType);
    if (opened) {
      *error = "the movie layer cannot open " + path + ": " + std::to_string(opened);
      return false;
    }
    if (form.movie) {
      in_.kind = Source::InputMovie;
      std::memcpy(in_.payload, &movie_, sizeof movie_);
      return true;
    }
    // The exporter forms get their procedures from a movie export component working on the movie
    // just opened, so this path needs both the alias and the movie.
    const mv::ComponentDescription want{FourCC("spit"), FourCC("MooV"), FourCC("appl"), 0, 0};
    mv::OpenAComponent(mv::FindNextComponent(nullptr, &want), &exporter_);
    Source::QTExporterCallbacks c{};
    // Picture and sound are asked for separately. A movie without one of them skips that round,
    // and its fields in c stay zero from the initializer.
    for (uint32_t type : {FourCC("vide"), FourCC("soun")}) {
      mv::PropertyProc property = nullptr;
      mv::DataProc data = nullptr;
      void* refCon = nullptr;
      int32_t scale = 0;
      if (mv::MovieExportNewGetDataAndPropertiesProcs(exporter_, type, &scale, movie_, nullptr, 0, 0, &property,
                                                      &data, &refCon) != 0)
        continue;
      // Remembered so that the destructor can give the procedures back to the exporter.
      procs_.emplace_back(property, refCon);
      if (type == FourCC("vide"))
        c.videoPropertyProc = property, c.videoDataProc = data, c.videoRefCon = refCon, c.videoTimeScale = uint32_t(scale);
      else
        c.audioPropertyProc = property, c.audioDataProc = data, c.audioRefCon = refCon, c.audioTimeScale = uint32_t(scale);
    }
    in_.kind = Source::InputExporterCallbacks;
    std::memcpy(in_.payload, &c, sizeof c);
    return true;
  }

  const Source::Input& input() const { return in_; }

  // Through the overload of the input's kind.
  uint32_t Factory(Source** out) const {
    // Make must have succeeded first, since it sets the kind and the members used here. The
    // default case is the exporter callbacks, copied out of the raw payload bytes into their typed
    // struct.
    switch (in_.kind) {
      case Source::InputWidePath: return Source::Factory(out, Utf8ToUtf16(path_).c_str());
      case Source::InputAnsiPath: return Source::Factory(out, path_.c_str());
      case Source::InputDataRef: return Source::Factory(out, alias_, mv::kAliasDataRefType);
      case Source::InputMovie: return Source::Factory(out, movie_);
      default: {
        Source::QTExporterCallbacks c;
        std::memcpy(&c, in_.payload, sizeof c);
        return Source::Factory(out, &c);
      }
    }
  }

 private:
  Source::Input in_{};
  InputForm form_;
  std::string path_;
  char** alias_ = nullptr;
  MovieRecord* movie_ = nullptr;
  mv::ComponentInstance exporter_ = nullptr;
  std::vector<std::pair<mv::PropertyProc, void*>> procs_;
};

// The source of IN, or the exit status when there is none ("factory none CODE").
int OpenSource(const std::string& path, const InputForm& form, HostInput* host, std::unique_ptr<Source>* out) {
  std::string error;
  if (!host->Make(path, form, &error)) return Fail(error);
  Source* source = nullptr;
  const uint32_t made = host->Factory(&source);
  out->reset(source);
  if (source) return 0;
  std::printf("factory none %s\n", Hex(int32_t(made)).c_str());
  return 1;
}

// Only DSSource is tested for; a source of any other class is reported as QTSource.
const char* ClassOf(Source* source) {
  if (dynamic_cast<FLVCore::DSSource*>(source)) return "DSSource";
  return "QTSource";
}

// The words of a description change meaning with its kind. For sound, word2 packs the channels
// into its low byte and the bits into the next: 0x1002 is 2 channels of 16 bits. For video, word2
// and word3 are the width and height, and word5 is the depth instead of the rate.
void PrintStream(uint8_t index, const StreamDesc& d) {
  if (d.kind == 1)
    std::printf("stream %u video timescale %u width %u height %u depth %u sizebytes %u\n", index, d.timeScale, d.word2,
                d.word3, d.word5, d.sizeBytes);
  else
    std::printf("stream %u audio timescale %u channels %u bits %u rate %u\n", index, d.timeScale, d.word2 & 0xFF,
                d.word2 >> 8 & 0xFF, d.word5);
}

int SourceInfo(const Args& args) {
  if (args.empty()) return Fail("usage: plvtool flv source info IN [--wide] [--movie] [--dataref] [--callbacks]");
  InputForm form;
  for (size_t i = 1; i < args.size(); ++i)
    if (!ParseForm(args[i], &form)) return Fail("unknown option: " + args[i]);
  Library library;
  HostInput host;
  std::string error;
  // Calls Make directly instead of OpenSource, because the ratings are to be printed before the
  // factory runs, and also when it yields no source.
  if (!host.Make(args[0], form, &error)) return Fail(error);
  const Source::Input& in = host.input();
  for (const Source::SubclassRegistryEntry& e : Source::s_SubclassRegistry) {
    // Each bit of inputMask stands for one input kind, so kind 3 is tested with mask 8. Entries
    // that do not take this kind, or have no canOpen, print no rating.
    if (!(e.inputMask & (1u << (in.kind % 32))) || !e.canOpen) continue;
    uint8_t priority = 0;
    const uint32_t r = e.canOpen(&in, &priority);
    const char* name = FLVCore::SourceKindName(e.factory);
    std::printf("rating %s %u %s\n", name ? name : "Source", priority, Hex(int32_t(r)).c_str());
  }
  Source* source = nullptr;
  const uint32_t r = host.Factory(&source);
  std::unique_ptr<Source> owner(source);
  std::printf("factory %s %s\n", source ? ClassOf(source) : "none", Hex(int32_t(r)).c_str());
  // Finding no source is a result here, not a failure, so the exit status is still 0.
  if (!source) return 0;
  std::u16string name;
  source->GetSourceName(name);
  std::printf("name \"%s\"\n", Utf16ToUtf8(name).c_str());
  std::printf("duration %llu\n", static_cast<unsigned long long>(source->GetDuration()));
  std::printf("size %u %u\n", source->GetWidth(), source->GetHeight());
  std::printf("fps %g\n", source->GetFPS());
  for (uint8_t i = 0; i < source->GetNumStreams(); ++i) {
    StreamDesc d{};
    if (source->GetStreamDescription(i, &d) == 0) PrintStream(i, d);
  }
  return 0;
}

// A 'raw ' picture (24-bit R,G,B or 32-bit A,R,G,B, rows top-down) as PNG.
bool WriteRawPicture(const std::string& path, const uint8_t* data, uint32_t size, uint32_t width, uint32_t height,
                     uint32_t depth) {
  const uint32_t bpp = depth / 8;
  // The data must cover every row without padding: a 4 by 2 picture at 24 bits needs 24 bytes.
  // Other pixel sizes and short data are refused before anything is read.
  if ((bpp != 3 && bpp != 4) || size < size_t(width) * height * bpp) return false;
  std::vector<uint8_t> bgr(size_t(width) * height * bpp);
  for (size_t p = 0; p < size_t(width) * height; ++p) {
    const uint8_t* s = data + p * bpp;
    uint8_t* d = bgr.data() + p * bpp;
    if (bpp == 3) {
      // Reverses the bytes of each pixel into the B, G, R order of the PNG writer's formats; the
      // 32-bit case turns A, R, G, B into B, G, R, A.
      d[0] = s[2], d[1] = s[1], d[2] = s[0];
    } else {
      d[0] = s[3], d[1] = s[2], d[2] = s[1], d[3] = s[0];
    }
  }
  return WritePngPicture(path, bgr.data(), width, height, int32_t(width * bpp),
                         bpp == 3 ? PixelFormat::R8G8B8 : PixelFormat::X8R8G8B8);
}

// A WAV file of the sound description's format, written at the end.
class WavOut {
 public:
  void Append(const void* data, uint32_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
  }
  void SetFormat(uint32_t channels, uint32_t bits, uint32_t rate) {
    channels_ = channels;
    bits_ = bits;
    rate_ = rate;
  }
  bool Write(const std::string& path) const {
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    // Bytes of one sample across all channels: 2 channels of 16 bits give 4, and at a rate of
    // 44100 that makes 176400 bytes per second below.
    const uint32_t block = channels_ * bits_ / 8;
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes, so of the 44 header bytes 36 count: 1000
    // bytes of sound give 1036.
    u32(uint32_t(36 + bytes_.size()));
    out.write("WAVEfmt ", 8);
    // A format block of 16 bytes with format tag 1, which is plain PCM. The numbers are written as
    // they lie in memory, which fits WAV on a little-endian machine.
    u32(16);
    u16(1);
    u16(uint16_t(channels_));
    u32(rate_);
    u32(rate_ * block);
    u16(uint16_t(block));
    u16(uint16_t(bits_));
    out.write("data", 4);
    u32(uint32_t(bytes_.size()));
    out.write(reinterpret_cast<const char*>(bytes_.data()), std::streamsize(bytes_.size()));
    // A stream that failed to open stays failed through all the writes, so this one test covers
    // opening as well as writing.
    return bool(out);
  }
  // Tells whether a format has been set, not whether sound has arrived; SourcePull uses it to take
  // the format from the first chunk only.
  bool empty() const { return channels_ == 0; }

 private:
  std::vector<uint8_t> bytes_;
  uint32_t channels_ = 0, bits_ = 0, rate_ = 0;
};

// One call of a data procedure as the writer makes it.
int16_t Request(const FLVCore::DataSource* source, int32_t time, int32_t count, MovieExportGetDataParams* p) {
  p->recordSize = sizeof *p;
  p->trackID = int32_t(source->trackId);
  p->sourceTimeScale = int32_t(source->timeScale);
  p->requestedTime = time;
  p->requestedSampleCount = count;
  return source->dataProc(source->refCon, p);
}

// Pads the index to four digits, so 7 becomes video-0007.png and the names sort in frame order up
// to 9999.
std::string FramePath(const std::string& dir, size_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "video-%04zu.png", index);
  return (std::filesystem::path(dir) / name).string();
}

// Sets up the source as for an encoding, then pulls from the streams itself, either through the
// procedures registered with the encoder or, with --samples, through GetSamples. Pictures are
// written as they come, the sound at the end.
int SourcePull(const Args& args) {
  if (args.size() < 2)
    return Fail("usage: plvtool flv source pull IN OUTDIR [--in MS --out MS] [--no-video|--no-audio] [--frames N] "
                "[--samples] [--wide] [--movie] [--dataref] [--callbacks]");
  InputForm form;
  // The largest value stands for no frame limit and is tested as such in the loop.
  uint64_t in = 0, out = 0, frames = UINT64_MAX;
  bool video = true, audio = true, samples = false;
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& o = args[i];
    // An option that lacks its value falls through to ParseForm and ends up as an unknown option.
    const bool hasValue = i + 1 < args.size();
    uint64_t v = 0;
    if ((o == "--in" || o == "--out" || o == "--frames") && hasValue) {
      if (!ParseUnsigned(args[++i], &v)) return Fail("bad value for " + o + ": " + args[i]);
      (o == "--in" ? in : o == "--out" ? out : frames) = v;
    } else if (o == "--no-video") {
      video = false;
    } else if (o == "--no-audio") {
      audio = false;
    } else if (o == "--samples") {
      samples = true;
    } else if (!ParseForm(o, &form)) {
      return Fail("unknown option: " + o);
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(args[1], ec);
  Library library;
  HostInput host;
  std::unique_ptr<Source> owner;
  if (const int failed = OpenSource(args[0], form, &host, &owner)) return failed;
  Source* source = owner.get();
  // The range and the stream switches are set before the source connects and prepares.
  source->SetInOut(in, out);
  source->EnableVideo(video);
  source->EnableAudio(audio);
  // No encoding is run with it: it only receives the data sources that the source connects, which
  // are read back below.
  FLVCore::FLVEncoder writer;
  const uint32_t connected = source->ConnectToEncoder(&writer);
  // A connection error is only printed and the pull goes on, whereas a failed Prepare ends the
  // command.
  if (connected) std::printf("connect %s\n", Hex(int32_t(connected)).c_str());
  const uint32_t prepared = source->Prepare();
  if (prepared) {
    std::printf("prepare %s\n", Hex(int32_t(prepared)).c_str());
    return 1;
  }
  int videoIndex = -1, audioIndex = -1;
  StreamDesc videoDesc{}, audioDesc{};
  for (uint8_t i = 0; i < source->GetNumStreams(); ++i) {
    StreamDesc d{};
    source->GetStreamDescription(i, &d);
    // The first stream of each kind is the one used; later ones of the same kind are ignored.
    if (d.kind == 1 && videoIndex < 0) videoIndex = i, videoDesc = d;
    if (d.kind == 0 && audioIndex < 0) audioIndex = i, audioDesc = d;
  }
  const FLVCore::DataSource* vsrc = writer.video() ? &writer.video()->source : nullptr;
  const FLVCore::DataSource* asrc = writer.audioSourceCount() ? &writer.audio() : nullptr;
  // With --samples a stream counts when it is wanted and described; otherwise it counts when the
  // source registered a data procedure for it.
  bool videoOn = samples ? (video && videoIndex >= 0) : vsrc != nullptr;
  bool audioOn = samples ? (audio && audioIndex >= 0) : asrc != nullptr;
  // Results: data procedure numbers, or GetSamples codes.
  int64_t videoResult = 0, audioResult = 0;
  size_t frameCount = 0;
  double videoMs = 0, audioMs = 0;  // how far each stream has come
  int32_t videoTime = 0, audioTime = 0;
  uint64_t audioSamplesStart = 0;
  WavOut wav;
  bool wroteAll = true;
  while (videoOn || audioOn) {
    // Serves the stream that lags behind, with video first on a tie. If 40 ms frames meet sound
    // chunks of 186 ms, one frame is pulled, then a chunk, then frames until the video has reached
    // 200 ms.
    const bool takeVideo = videoOn && (!audioOn || videoMs <= audioMs);
    if (takeVideo) {
      if (frameCount >= frames) {
        // Only the video stops at the limit; the sound runs on until it has caught up with the
        // last frame.
        videoOn = false;
        continue;
      }
      const uint8_t* data = nullptr;
      uint32_t size = 0, depth = 0, w = 0, h = 0, durationMs = 0, timeMs = 0;
      if (samples) {
        FLVCore::Samples s{};
        const uint32_t r = source->GetSamples(uint8_t(videoIndex), &s);
        videoResult = r;
        if (r) {
          videoOn = false;
          continue;
        }
        data = static_cast<const uint8_t*>(s.data);
        w = s.desc.word2, h = s.desc.word3, depth = s.desc.word5;
        // Samples carry no byte count that is used here, so it is worked out from the description:
        // 320 by 240 at 24 bits is 230400 bytes.
        size = w * h * depth / 8;
        timeMs = uint32_t(videoTime);
        // Durations from GetSamples count 10000 to the millisecond, so 400000 becomes 40. The
        // frame's time is the sum of the durations before it.
        durationMs = s.duration / 10000;
        videoTime += int32_t(durationMs);
      } else {
        MovieExportGetDataParams p{};
        const int16_t r = Request(vsrc, videoTime, 1, &p);
        videoResult = r;
        if (r) {
          videoOn = false;
          continue;
        }
        data = static_cast<const uint8_t*>(p.dataPtr);
        size = uint32_t(p.dataSize);
        // The description attached to the frame wins over the one of the stream. It is a handle,
        // hence the extra dereference.
        const auto* id = p.desc ? reinterpret_cast<const plv::media::ImageDescription*>(*p.desc) : nullptr;
        w = id ? id->width : videoDesc.word2;
        h = id ? id->height : videoDesc.word3;
        depth = id ? id->depth : videoDesc.word5;
        // Converts from the source's time scale: a time of 1200 at scale 600 is 2000 ms. The next
        // request below stays in scale units, so this rounding does not build up.
        timeMs = uint32_t(p.actualTime) * 1000 / vsrc->timeScale;
        durationMs = uint32_t(p.durationPerSample) * 1000 / vsrc->timeScale;
        videoTime = p.actualTime + p.durationPerSample;
      }
      std::printf("video %zu %u %u %u\n", frameCount, timeMs, durationMs, size);
      // A picture that cannot be written does not stop the pull; it only turns the exit status
      // into a failure.
      if (!WriteRawPicture(FramePath(args[1], frameCount), data, size, w, h, depth)) wroteAll = false;
      ++frameCount;
      // The end of the frame, not its start, is what gets compared with the sound.
      videoMs = double(timeMs) + durationMs;
    } else {
      if (samples) {
        FLVCore::Samples s{};
        const uint32_t r = source->GetSamples(uint8_t(audioIndex), &s);
        audioResult = r;
        if (r) {
          audioOn = false;
          continue;
        }
        const uint32_t channels = s.desc.word2 & 0xFF, bits = s.desc.word2 >> 8 & 0xFF;
        // 1024 samples of 2 channels at 16 bits make 4096 bytes.
        const uint32_t bytes = s.sampleCount * channels * bits / 8;
        if (wav.empty()) wav.SetFormat(channels, bits, s.desc.word5);
        wav.Append(s.data, bytes);
        std::printf("audio %u %u %u\n", s.startTime, s.sampleCount, bytes);
        audioSamplesStart += s.sampleCount;
        // The position comes from the samples received so far, not from startTime; a rate of 0 is
        // taken as 1 to keep the division defined.
        audioMs = double(audioSamplesStart) * 1000.0 / std::max<uint32_t>(s.desc.word5, 1);
      } else {
        MovieExportGetDataParams p{};
        // Asks for 8192 samples but goes on from the count actually delivered.
        const int16_t r = Request(asrc, audioTime, 8192, &p);
        audioResult = r;
        if (r) {
          audioOn = false;
          continue;
        }
        const auto* sd = p.desc ? reinterpret_cast<const plv::media::SoundDescription*>(*p.desc) : nullptr;
        if (wav.empty()) {
          if (sd)
            wav.SetFormat(sd->numChannels, sd->sampleSize, sd->sampleRate >> 16);
          else
            wav.SetFormat(audioDesc.word2 & 0xFF, audioDesc.word2 >> 8 & 0xFF, audioDesc.word5);
        }
        wav.Append(p.dataPtr, uint32_t(p.dataSize));
        std::printf("audio %d %d %d\n", p.actualTime, p.actualSampleCount, p.dataSize);
        // A duration of 0 per sample is taken as 1, as the next request would otherwise ask for
        // the same time again.
        audioTime = p.actualTime + p.actualSampleCount * std::max(p.durationPerSample, 1);
        audioMs = double(audioTime) * 1000.0 / asrc->timeScale;
      }
      // Sound past the last frame wanted is not pulled.
      if (frames != UINT64_MAX && !videoOn && frameCount >= frames && audioMs >= videoMs) audioOn = false;
    }
  }
  // The header holds the total length, so the file is written once all sound is in. Without any
  // sound chunk no file is made.
  if (!wav.empty() && !wav.Write((std::filesystem::path(args[1]) / "audio.wav").string())) wroteAll = false;
  if (samples)
    std::printf("end video %s audio %s\n", Hex(int32_t(videoResult)).c_str(), Hex(int32_t(audioResult)).c_str());
  else
    std::printf("end video %lld audio %lld\n", static_cast<long long>(videoResult),
                static_cast<long long>(audioResult));
  std::printf("done %s\n", Hex(int32_t(source->Done())).c_str());
  return wroteAll ? 0 : Fail("cannot write into " + args[1]);
}

// Prints the result of every preview call but writes a single picture, taken from the bitmap after
// the last time has been shown and the preview has ended.
int SourcePreview(const Args& args) {
  if (args.size() < 2)
    return Fail("usage: plvtool flv source preview IN OUT.png --at MS [--at MS]... [--wide] [--movie] [--dataref] "
                "[--callbacks]");
  InputForm form;
  std::vector<uint64_t> times;
  for (size_t i = 2; i < args.size(); ++i) {
    uint64_t v = 0;
    if (args[i] == "--at" && i + 1 < args.size()) {
      if (!ParseUnsigned(args[++i], &v)) return Fail("bad time: " + args[i]);
      times.push_back(v);
    } else if (!ParseForm(args[i], &form)) {
      return Fail("unknown option: " + args[i]);
    }
  }
  if (times.empty()) return Fail("no --at time");
  Library library;
  HostInput host;
  std::unique_ptr<Source> owner;
  if (const int failed = OpenSource(args[0], form, &host, &owner)) return failed;
  Source* source = owner.get();
  HBITMAP bitmap = nullptr;
  // The bitmap arrives through the pointer. Whether there is a picture is judged by it further
  // down, not by the codes printed here.
  std::printf("begin %s\n", Hex(int32_t(source->BeginPreview(nullptr, &bitmap))).c_str());
  for (uint64_t t : times)
    std::printf("preview %llu %s\n", static_cast<unsigned long long>(t), Hex(int32_t(source->DoPreview(t))).c_str());
  std::printf("end %s\n", Hex(int32_t(source->EndPreview())).c_str());
  if (!bitmap) return Fail("the source has no preview picture");
  DIBSECTION ds{};
  bool ok = false;
  // GetObjectW fills a whole DIBSECTION only for a DIB section; for other bitmaps it returns a
  // smaller size, and there would be no pixels to read directly.
  if (GetObjectW(bitmap, sizeof ds, &ds) == int(sizeof ds) && ds.dsBm.bmBits) {
    const uint32_t bpp = ds.dsBm.bmBitsPixel;
    // The row length comes from the bitmap, because rows are padded to four bytes: 5 pixels at 24
    // bits take 16 bytes, not 15.
    ok = WritePngPicture(args[1], ds.dsBm.bmBits, uint32_t(ds.dsBm.bmWidth), uint32_t(ds.dsBm.bmHeight),
                         ds.dsBm.bmWidthBytes, bpp == 24 ? PixelFormat::R8G8B8 : PixelFormat::X8R8G8B8);
  }
  // The bitmap is released here, after its pixels have been written, whether or not that worked.
  DeleteObject(bitmap);
  return ok ? 0 : Fail("cannot write " + args[1]);
}

}  // namespace

// The argument texts repeat the usage messages inside the functions, so a new option has to be
// added in both places.
PLV_COMMAND("flv source info", "IN [--wide] [--movie] [--dataref] [--callbacks]", SourceInfo);
PLV_COMMAND("flv source pull",
            "IN OUTDIR [--in MS --out MS] [--no-video|--no-audio] [--frames N] [--samples] [--wide] [--movie] "
            "[--dataref] [--callbacks]",
            SourcePull);
PLV_COMMAND("flv source preview", "IN OUT.png --at MS [--at MS]... [--wide] [--movie] [--dataref] [--callbacks]",
            SourcePreview);

}  // namespace plvtool
