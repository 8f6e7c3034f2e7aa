/*
 * Opens media through the QuickTime movie layer and serves its video and sound through pairs of
 * property and data procedures. Initialize opens a movie from a path or data reference, borrows a
 * host's movie, or takes over a host exporter's callbacks. For a movie, the procedures come from
 * an exporter component, and Prepare rebuilds them once trim markers and in and out points are
 * set. GetData and GetProperty then route requests to them by track id. Outside previews the movie
 * draws into a small shared world.
 */
#include "flvlib/core/QTSource.h"

#include "flvlib/core/SourceInput.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include "platform/win32/WideChar.h"

namespace FLVCore {

namespace mv = plv::media;
using mv::FourCC;

namespace {

constexpr uint32_t kErrFileNotFound = 0xDEAD0014;
constexpr int16_t kParamErr = -50;
constexpr int32_t kTrackFlags = 6;  // characteristic, enabled tracks only
constexpr size_t kMaxFullPath = 1024;

// The 32 x 32 world every movie draws into outside previews; kept for the process.
mv::GWorldPtr SharedWorld() {
  // The lambda runs once, on first use; if the world cannot be made, every later call returns null
  // as well.
  static mv::GWorldPtr world = [] {
    mv::GWorldPtr w = nullptr;
    const mv::Rect bounds{0, 0, 32, 32};
    mv::NewGWorld32(&w, &bounds);
    if (w) mv::LockPixels(mv::GetGWorldPixMap(w));
    return w;
  }();
  return world;
}

// Widens with the sign kept, so -50 becomes 0xFFFFFFCE.
uint32_t ResultOf(int16_t err) { return uint32_t(int32_t(err)); }

// A data reference ('alis') for a path input; null when none can be made.
char** DataRefFromPath(const Source::Input* in) {
  const std::u16string wide = InputPathOf(*in);
  if (in->kind == Source::InputWidePath) std::fprintf(stderr, "Opening Unicode Path: %s\n", Utf16ToUtf8(wide).c_str());
  if (wide.empty()) return nullptr;
  std::error_code ec;
  const std::string full = std::filesystem::absolute(std::filesystem::path(Utf16ToUtf8(wide)), ec).string();
  // The length is counted in UTF-16 units, and 1023 is the longest path accepted.
  if (ec || Utf8ToUtf16(full).size() >= kMaxFullPath) return nullptr;
  mv::FSSpec spec{};
  if (mv::NativePathNameToFSSpec(full.c_str(), &spec, 0) != 0) return nullptr;
  char** alias = nullptr;
  // The new handle belongs to the caller, so CanOpen and Initialize each dispose of it.
  if (mv::QTNewAlias(&spec, &alias, true) != 0) return nullptr;
  return alias;
}

bool HasTrack(MovieRecord* movie, uint32_t characteristic) {
  return mv::GetMovieIndTrackType(movie, 1, characteristic, kTrackFlags) != nullptr;
}

// Writes the code's bytes from the highest down, so 0x76696465 reads "vide".
std::string CodeText(uint32_t code) {
  return {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
}

// Copies bytes rather than casting, as the payload offset need not be aligned for T. A data
// reference input holds the handle at 0 and its type directly behind it.
template <typename T>
T ReadPayload(const Source::Input* in, size_t at) {
  T v;
  std::memcpy(&v, in->payload + at, sizeof v);
  return v;
}

// Rounds to the nearest hundredth: 29.97003 becomes 2997.503 after scaling and adding a half, then
// 2997, then 29.97.
double TwoDecimals(double v) { return std::floor(v * 100 + 0.5) * 0.01; }

}  // namespace

// Copies the input record only; a handle or movie named in its payload still belongs to the
// caller.
QTSource::QTSource(const Input* in) { input = *in; }

QTSource::~QTSource() {
  // The procedures are disposed of through the exporter, so this must come before the exporter is
  // closed.
  DisposeProcs(sound);
  DisposeProcs(video);
  if (exporter) mv::CloseComponent(exporter);
  if (previewWorld) {
    // The movie is moved off the preview world before that world is freed, as it would otherwise
    // keep drawing into it.
    mv::SetMovieGWorld(movie, SharedWorld(), nullptr);
    mv::DisposeGWorld(previewWorld);
  }
  // A borrowed movie goes back to its host with the world, box, active state and time it came
  // with; an owned one is disposed of instead.
  if (movie && !ownsMovie && saved) {
    mv::SetMovieGWorld(movie, savedWorld, savedDevice);
    mv::SetMovieBox(movie, &savedBox);
    mv::SetMovieActive(movie, savedActive);
    mv::SetMovieTimeValue(movie, savedTime);
  } else if (movie && ownsMovie) {
    mv::DisposeMovie(movie);
  }
}

uint32_t QTSource::Factory(Source** out, const Input* in) { return BuildSource<QTSource>(out, in); }

void QTSource::AddSupportedFormats(std::map<std::string, std::string>& formats) {
  formats[".mov"] = "QuickTime Movie";
  formats[".mp4"] = "MPEG-4 Movie";
  formats[".mpg"] = "MPEG Movie";
  formats[".dv"] = "DV Stream";
}

// Rates a data reference: 0 refuses it, 1 means a plain movie or no importer found, and 3 means
// another importer component will read it. An error code alone does not refuse the file as long as
// canOpen is true.
uint8_t QTSource::ProbeDataRef(char** dataRef, uint32_t type) {
  bool canOpen = false;
  const int16_t err = mv::CanQuickTimeOpenDataRef(dataRef, type, nullptr, &canOpen, nullptr, 0);
  if (err != 0 || !canOpen) {
    std::printf("CanQuickTimeOpenDataRef returned canOpen=false. Error: %d\n", err);
    if (!canOpen) return 0;
  }
  std::fprintf(stderr, "CanQTOpen is true\n");
  mv::Component importer = nullptr;
  if (mv::GetMovieImporterForDataRef(type, dataRef, 0x405, &importer) != 0 || !importer) return 1;
  mv::ComponentDescription d{};
  mv::GetComponentInfo(importer, &d, nullptr, nullptr, nullptr);
  if (d.componentSubType == FourCC("MOV ")) return 1;
  std::printf("QT wants to use an importer component. Subtype: %s Manufacturer: %s\n",
              CodeText(d.componentSubType).c_str(), CodeText(d.componentManufacturer).c_str());
  for (uint32_t refused : {FourCC("text"), FourCC("musi"), FourCC("skin"), FourCC("zelq"), FourCC("tx3g"),
                           FourCC("strm")})
    if (d.componentManufacturer == refused) return 0;
  return 3;
}

uint32_t QTSource::CanOpen(const Input* in, uint8_t* priority) {
  *priority = 0;
  switch (in->kind) {
    case InputAnsiPath:
    case InputWidePath: {
      char** ref = DataRefFromPath(in);
      if (!ref) return kErrFileNotFound;
      *priority = ProbeDataRef(ref, mv::kAliasDataRefType);
      std::fprintf(stderr, "Data ref priority: %d \n", *priority);
      mv::DisposeHandle(ref);
      return *priority ? 0 : kErrNoSourceKind;
    }
    case InputDataRef: {
      char** ref = ReadPayload<char**>(in, 0);
      if (!ref) return kErrNothingUsable;
      // A rating of 3 is lowered to 2, so media given as a data reference ranks below the same
      // media given as a path; 0 and 1 pass unchanged.
      const uint8_t rating = ProbeDataRef(ref, ReadPayload<uint32_t>(in, sizeof(char**)));
      *priority = rating == 3 ? 2 : rating;
      return *priority ? 0 : kErrNoSourceKind;
    }
    case InputMovie: {
      MovieRecord* m = ReadPayload<MovieRecord*>(in, 0);
      if (!HasTrack(m, mv::kVisualCharacteristic) && !HasTrack(m, mv::kAudibleCharacteristic))
        return kErrNothingUsable;
      *priority = 1;
      return 0;
    }
    // Accepted unseen; whether the callbacks yield a usable stream is decided in
    // InitFromCallbacks.
    case InputExporterCallbacks:
      *priority = 1;
      return 0;
    default:
      return kErrNoSourceKind;
  }
}

uint32_t QTSource::Initialize() {
  char** ref = nullptr;
  uint32_t type = mv::kAliasDataRefType;
  bool ownsRef = false;
  switch (input.kind) {
    case InputAnsiPath:
    case InputWidePath:
      ref = DataRefFromPath(&input);
      // A path without a data reference opens nothing.
      if (!ref) return kErrFileNotFound;
      ownsRef = true;
      break;
    case InputDataRef:
      ref = ReadPayload<char**>(&input, 0);
      type = ReadPayload<uint32_t>(&input, sizeof(char**));
      if (!ref) return kErrNothingUsable;
      break;
    case InputMovie:
      movie = ReadPayload<MovieRecord*>(&input, 0);
      // Marks the movie as borrowed, so the destructor restores its state and does not dispose of
      // it.
      ownsMovie = 0;
      if (!movie) return kErrNothingUsable;
      break;
    case InputExporterCallbacks:
      return InitFromCallbacks();
    default:
      return kErrUnsupportedInput;
  }
  if (ref) {
    uint32_t result = 0;
    // Probing again applies the refusals of CanOpen even when Initialize is called without it.
    if (ProbeDataRef(ref, type) == 0)
      result = kErrNoSourceKind;
    else
      result = ResultOf(mv::NewMovieFromDataRef(&movie, 0, nullptr, ref, type));
    // Disposed of before the result is checked, so that a failed open does not leak the handle. A
    // handle from the input is left to its owner.
    if (ownsRef) mv::DisposeHandle(ref);
    if (result != 0) return result;
  }
  return InitFromMovie();
}

uint32_t QTSource::InitFromMovie() {
  mv::GWorldPtr shared = SharedWorld();
  // The host's state must be read before the movie is redirected and activated below, since the
  // destructor puts these values back.
  mv::GetMovieGWorld(movie, &savedWorld, &savedDevice);
  mv::GetMovieBox(movie, &savedBox);
  savedActive = mv::GetMovieActive(movie);
  savedTime = mv::GetMovieTime(movie, nullptr);
  saved = true;
  mv::SetMovieGWorld(movie, shared, nullptr);
  mv::SetMovieActive(movie, true);

  const mv::ComponentDescription want{FourCC("spit"), FourCC("MooV"), FourCC("appl"), 0x88000, 0x88000};
  // The result reports only the opening of the exporter. A track whose procedures cannot be
  // obtained just adds no stream.
  const uint32_t result = ResultOf(mv::OpenAComponent(mv::FindNextComponent(nullptr, &want), &exporter));
  const int32_t movieDuration = mv::GetMovieDuration(movie);
  if (exporter && HasTrack(movie, mv::kVisualCharacteristic) &&
      mv::MovieExportNewGetDataAndPropertiesProcs(exporter, FourCC("vide"), &video.scale, movie, nullptr, 0,
                                                  movieDuration, &video.property, &video.data,
                                                  &video.refCon) == 0) {
    mv::Rect bounds{};
    mv::GetMovieNaturalBoundsRect(movie, &bounds);
    width = uint32_t(bounds.right - bounds.left);
    height = uint32_t(bounds.bottom - bounds.top);
    StreamDesc d{};
    d.kind = 1;
    d.timeScale = uint32_t(video.scale);
    d.word2 = width;
    d.word3 = height;
    d.unity = 0x00010001;
    d.word5 = 32;
    // Four bytes per pixel: 640 x 480 gives 1228800.
    d.sizeBytes = width * height * 4;
    streams.push_back(d);
    if (videoStream == -1) videoStream = int32_t(streams.size() - 1);
    fps = TwoDecimals(EstimateFrameRate(movie, 0, 0));
  }
  if (exporter && HasTrack(movie, mv::kAudibleCharacteristic) &&
      mv::MovieExportNewGetDataAndPropertiesProcs(exporter, FourCC("soun"), &sound.scale, movie, nullptr, 0,
                                                  movieDuration, &sound.property, &sound.data,
                                                  &sound.refCon) == 0) {
    StreamDesc d{};
    d.kind = 0;
    d.timeScale = uint32_t(sound.scale);
    // The shift binds tighter than the or: 2 in the low byte and 16 in the next, 0x1002 in all.
    d.word2 = 2 | 16 << 8;
    d.word5 = uint32_t(sound.scale);
    streams.push_back(d);
    if (audioStream == -1) audioStream = int32_t(streams.size() - 1);
  }
  const int32_t scale = mv::GetMovieTimeScale(movie);
  // Milliseconds: 1500 units at 600 per second give 2500. A negative duration is raised to 0
  // before the unsigned conversion, and a zero scale yields 0.
  duration = scale > 0 ? uint64_t(std::max(movieDuration, 0)) * 1000 / uint64_t(scale) : 0;
  return result;
}

uint32_t QTSource::InitFromCallbacks() {
  QTExporterCallbacks c;
  std::memcpy(&c, input.payload, sizeof c);
  video = {c.videoPropertyProc, c.videoDataProc, c.videoRefCon, c.videoTrackId, int32_t(c.videoTimeScale)};
  sound = {c.audioPropertyProc, c.audioDataProc, c.audioRefCon, c.audioTrackId, int32_t(c.audioTimeScale)};
  // Returns milliseconds, so 90000 at scale 30000 gives 3000. A failed request, a scale of zero or
  // less or a negative value gives 0, and a track with duration 0 adds no stream.
  auto durationOf = [](const Procs& p) -> uint64_t {
    mv::TimeRecord t{};
    if (p.property(p.refCon, p.trackId, FourCC("dura"), &t) != 0 || t.scale <= 0 || t.value < 0) return 0;
    return uint64_t(t.value) * 1000 / uint64_t(t.scale);
  };
  if (video.property) {
    int32_t w = 0, h = 0;
    video.property(video.refCon, video.trackId, FourCC("wdth"), &w);
    video.property(video.refCon, video.trackId, FourCC("hegt"), &h);
    duration = durationOf(video);
    if (duration != 0) {
      StreamDesc d{};
      d.kind = 1;
      d.timeScale = c.videoTimeScale;
      // Sizes arrive as 16.16 fixed point, so 0x02800000 becomes 640. A failed request leaves 0.
      d.word2 = uint32_t(w >> 16);
      d.word3 = uint32_t(h >> 16);
      d.unity = 0x00010001;
      d.word5 = 32;
      d.sizeBytes = d.word2 * d.word3 * 4;
      streams.push_back(d);
      videoStream = int32_t(streams.size() - 1);
      // There is no movie to measure here, so the rate is fixed.
      fps = 30.0;
    }
  }
  if (sound.property) {
    const uint64_t soundDuration = durationOf(sound);
    if (soundDuration != 0) {
      StreamDesc d{};
      d.kind = 0;
      d.timeScale = c.audioTimeScale;
      d.word2 = 2 | 16 << 8;
      d.word5 = 44100;
      streams.push_back(d);
      audioStream = int32_t(streams.size() - 1);
      // The longer of the two tracks sets the length of the source.
      duration = std::max(duration, soundDuration);
    }
  }
  return streams.empty() ? kErrNothingUsable : 0;
}

void QTSource::DisposeProcs(Procs& p) {
  // Procedures a host's exporter gave are the host's.
  if (input.kind != InputExporterCallbacks && (p.property || p.data))
    mv::MovieExportDisposeGetDataAndPropertiesProcs(exporter, p.property, p.data, p.refCon);
  // Cleared so that the destructor, running after Prepare has disposed of a set, does not dispose
  // of it twice.
  p.property = nullptr;
  p.data = nullptr;
  p.refCon = nullptr;
}

uint32_t QTSource::RequestStreamFormat(uint8_t index, StreamDesc*) {
  return index < GetNumStreams() ? 0 : kErrStreamIndex;
}

uint32_t QTSource::Idle() { return 0; }
uint32_t QTSource::Abort() { return Done(); }
uint32_t QTSource::Done() { return 0; }

// Checks the index but leaves the samples argument untouched; the media itself goes out through
// GetData.
uint32_t QTSource::GetSamples(uint8_t index, Samples*) { return index < GetNumStreams() ? 0 : kErrStreamIndex; }

uint64_t QTSource::GetDuration() {
  const int32_t scale = movie ? mv::GetMovieTimeScale(movie) : 0;
  // The markers are in movie time units and apply only when they differ: 600 to 3000 at scale 600
  // gives 4000 ms. Otherwise the full duration stands.
  if ((originalIn || originalOut) && originalIn != originalOut && scale > 0)
    return uint64_t(int64_t(originalOut) - originalIn) * 1000 / uint64_t(scale);
  return duration;
}

MovieRecord* QTSource::GetMovie() { return movie; }

uint32_t QTSource::SetOriginalTrimMarkers(int32_t in, int32_t out) {
  originalIn = in;
  originalOut = out;
  // The rate is measured again over the marked range, because it may differ from the average of
  // the whole movie. Two zero markers keep the earlier value.
  if (movie && (in || out)) fps = TwoDecimals(EstimateFrameRate(movie, in, out - in));
  return 0;
}

// Tries the most direct figure first: the rate an MPEG handler reports, then a fixed 30 for a
// 'zelq' track, then frames counted over the range, and last the media's average. A length of 0
// stands for the whole movie, and 0 is returned when nothing gives a rate.
double QTSource::EstimateFrameRate(MovieRecord* m, int32_t start, int32_t length) {
  if (!m) return 0;
  mv::Track rateTrack = mv::GetMovieIndTrackType(m, 1, mv::kFrameRateCharacteristic, mv::kMovieTrackCharacteristic);
  mv::Media media = rateTrack ? mv::GetTrackMedia(rateTrack) : nullptr;
  mv::MediaHandler handler = media ? mv::GetMediaHandler(media) : nullptr;
  const bool hasZelq = mv::GetMovieIndTrackType(m, 1, FourCC("zelq"), mv::kMovieTrackMediaType) != nullptr;
  bool mpeg = false;
  if (handler && mv::MediaHasCharacteristic(handler, mv::kMPEGCharacteristic, &mpeg) == 0 && mpeg) {
    int32_t rate = 0;
    if (mv::MediaGetPublicInfo(handler, mv::kOriginalRatePublicInfo, &rate, nullptr) != 0) return 0;
    // The handler reports 16.16 fixed point, so 1638400 is 25.0.
    return double(rate) / 65536.0;
  }
  if (hasZelq) return 30.0;
  const int32_t scale = mv::GetMovieTimeScale(m);
  const double seconds = double(length ? length : mv::GetMovieDuration(m)) / (scale ? scale : 1);
  const int32_t frames = CountVideoFrames(m, start, length);
  // For example, 50 frames over 1200 units at scale 600 are 50 in 2 seconds, or 25.
  if (seconds > 0 && frames / seconds != 0) return frames / seconds;
  if (!media) return 0;
  const int32_t n = mv::GetMediaSampleCount(media), d = mv::GetMediaDuration(media);
  // Samples per second over the whole media: scale 600 with 300 samples in 6000 units gives 30.
  if (n && d) return double(mv::GetMediaTimeScale(media)) * n / d;
  return 0;
}

int32_t QTSource::CountVideoFrames(MovieRecord* m, int32_t start, int32_t length) {
  mv::MoviesTask(m, 0);
  if (start < 0) return 0;
  int32_t t = start, count = 0;
  const uint32_t eyes = mv::kVisualCharacteristic;
  // Steps from sample to sample and counts the steps, including the one that leaves the range,
  // which makes up for the frame at the start. With samples at 0, 40, 80 and 120 and a range of 0
  // to 100, the steps reach 40, 80 and 120 and give 3. With length 0, only a negative time,
  // meaning no further sample, ends the loop.
  while (length == 0 || t < start + length) {
    mv::GetMovieNextInterestingTime(m, mv::kNextTimeMediaSample, 1, &eyes, t, 1.0, &t, nullptr);
    ++count;
    if (t < 0) break;
  }
  return count;
}

uint32_t QTSource::Prepare() {
  // With no in or out point and no trim markers in force, the procedures made by InitFromMovie
  // already cover the right range.
  if (inPoint == 0 && outPoint == 0 && GetDuration() == duration) return 0;
  // Export procedures of a host's exporter cannot be rebuilt: they run as given.
  if (!movie || !exporter) return 0;
  const int64_t s = mv::GetMovieTimeScale(movie);
  int64_t start = 0, length = 0;
  if (inPoint || outPoint) {
    // Milliseconds become movie units: points 500 and 2000 at scale 600 give start 300 and length
    // 900.
    start = s * int64_t(inPoint) / 1000;
    // A lone in point runs to the end.
    length = outPoint ? s * (int64_t(outPoint) - int64_t(inPoint)) / 1000 : mv::GetMovieDuration(movie) - start;
    if (length < 0) length = 0;
  }
  if (GetDuration() != duration) {
    // In and out points count from the trimmed start, so the in marker is added. Without those
    // points, the marked range itself becomes the length.
    start += originalIn;
    if (length == 0) length = int64_t(originalOut) - originalIn;
  }
  // A range too short for the time scale becomes one unit: points 1000 and 1001 at scale 600 give
  // 0.6, cut to 0.
  if (length == 0 && inPoint != outPoint) length = 1;
  // The old procedures go first, because the calls below overwrite the only pointers to them.
  DisposeProcs(sound);
  DisposeProcs(video);
  // Only streams found at initialization are rebuilt, each over the same range, so picture and
  // sound start together.
  if (audioStream != -1)
    mv::MovieExportNewGetDataAndPropertiesProcs(exporter, FourCC("soun"), &sound.scale, movie, nullptr,
                                                int32_t(start), int32_t(length), &sound.property, &sound.data,
                                                &sound.refCon);
  if (videoStream != -1)
    mv::MovieExportNewGetDataAndPropertiesProcs(exporter, FourCC("vide"), &video.scale, movie, nullptr,
                                                int32_t(start), int32_t(length), &video.property, &video.data,
                                                &video.refCon);
  return 0;
}

int16_t QTSource::GetData(void* params) {
  auto* p = static_cast<mv::MovieExportGetDataParams*>(params);
  Procs* procs = nullptr;
  uint32_t own = 0;
  // A track id of 0 means that no writer track was assigned, so it never matches a request.
  if (videoTrack && uint32_t(p->trackID) == videoTrack)
    procs = &video, own = videoTrack;
  else if (audioTrack && uint32_t(p->trackID) == audioTrack)
    procs = &sound, own = audioTrack;
  if (!procs || !procs->data) return kParamErr;
  // The procedure knows its track by the id its exporter gave, not the writer's. The id is swapped
  // for the call and put back afterwards, so the caller finds its own id in the request.
  p->trackID = int32_t(procs->trackId);
  const int16_t r = procs->data(procs->refCon, p);
  p->trackID = int32_t(own);
  return r;
}

int16_t QTSource::GetProperty(uint32_t trackId, uint32_t propertyType, void* value) {
  Procs* procs = nullptr;
  if (videoTrack && trackId == videoTrack)
    procs = &video;
  else if (audioTrack && trackId == audioTrack)
    procs = &sound;
  // Unlike GetData, nothing needs restoring here, since the procedure's own id is passed as an
  // argument.
  if (!procs || !procs->property) return kParamErr;
  return procs->property(procs->refCon, procs->trackId, propertyType, value);
}

uint32_t QTSource::BeginPreview(HWND window, HBITMAP* bitmap) {
  // Without a picture track or a movie there is nothing to show, which counts as success.
  if (videoStream == -1 || !movie) return 0;
  void* bits = nullptr;
  uint32_t rowBytes = 0;
  CreatePreviewBuffer(&bits, &rowBytes, 32);
  const mv::Rect rect{0, 0, int16_t(height), int16_t(width)};
  // The world is laid over the preview buffer's own memory, so what the movie draws lands there
  // without a copy.
  if (bits && mv::QTNewGWorldFromPtr(&previewWorld, FourCC("BGRA"), &rect, nullptr, nullptr, 0, bits,
                                     int32_t(rowBytes)) == 0) {
    mv::LockPixels(mv::GetGWorldPixMap(previewWorld));
    mv::SetMovieGWorld(movie, previewWorld, nullptr);
    mv::SetMovieBox(movie, &rect);
    mv::MoviesTask(movie, 0);
  }
  return Source::BeginPreview(window, bitmap);
}

uint32_t QTSource::DoPreview(uint64_t time) {
  if (videoStream == -1 || !movie) return 0;
  const int64_t s = mv::GetMovieTimeScale(movie);
  if (s <= 0) return 0;
  int64_t t = s * int64_t(time) / 1000;
  const uint32_t eyes = mv::kVisualCharacteristic;
  int32_t e = -1;
  mv::GetMovieNextInterestingTime(movie, mv::kNextTimeStep, 1, &eyes, int32_t(originalIn + t), 1.0, &e, nullptr);
  if (e >= 0) {
    const int64_t r = e - originalIn;
    // Moves on to the next frame if its time rounds to the requested millisecond. At scale 30000,
    // time 33 gives 990, just before a frame at 1001; that frame lies at 33.37 ms, which rounds to
    // 33, so 1001 is used. Otherwise the frame before it would be shown.
    if (r != t && uint64_t(std::llround(double(r) * 1000.0 / double(s))) == time) t = r;
  }
  // Preview times count from the trimmed start, so the in marker is added to reach movie time.
  mv::SetMovieTimeValue(movie, int32_t(originalIn + t));
  mv::MoviesTask(movie, 0);
  return Source::DoPreview(time);
}

uint32_t QTSource::EndPreview() {
  if (videoStream == -1 || !movie) return 0;
  // The movie must leave the preview world before that world is disposed of. Clearing the pointer
  // afterwards keeps the destructor from disposing of it again.
  mv::SetMovieGWorld(movie, SharedWorld(), nullptr);
  mv::SetMovieBox(movie, &savedBox);
  if (previewWorld) mv::DisposeGWorld(previewWorld);
  previewWorld = nullptr;
  return Source::EndPreview();
}

}  // namespace FLVCore
