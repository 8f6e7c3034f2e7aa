/*
 * Opens media files through libavformat and presents them as movies with at most one picture track
 * and one sound track, drawn into BGRA worlds. A path becomes a spec, then a data reference, from
 * which NewMovieFromDataRef builds a MovieRecord with its duration, track facts and sorted frame
 * starts. That context is closed again at once; drawing opens a reader of its own. MoviesTask
 * needs an active movie with a world, so both must be set first. The path table and the importer
 * list are shared by the process, each under its own lock.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/media/MovieInternal.h"

extern "C" {
#include <libavutil/imgutils.h>
}

// The frames and the scaler are C objects that no member destructor would release; all three calls
// accept null, so a movie that never drew is fine. The world is not freed here, as it belongs to
// the caller.
MovieRecord::~MovieRecord() {
  av_frame_free(&held);
  av_frame_free(&ahead);
  sws_freeContext(sws);
}

namespace plv::media {

namespace {

// Marks specs filled by NativePathNameToFSSpec; QTNewAlias refuses others, whose id would mean
// nothing.
constexpr uint32_t kFSSpecMagic = FourCC("fssp");
// Movie units per second. Common frame lengths come out whole: 25 units at 24 frames per second,
// 24 at 25 and 20 at 30.
constexpr int32_t kMovieScale = 600;
constexpr int kMaxSide = 16384;
constexpr int64_t kMaxPictureBytes = int64_t(256) << 20;

// The process's table of specified paths; entries are never removed.
std::mutex g_specLock;
// A spec's id is an index into this table, so removing or reordering entries would make specs
// already handed out name other files.
std::vector<std::string> g_specPaths;

struct FileFacts {
  bool opened = false;
  bool video = false, audio = false;
  bool movieFamily = false;
  std::string formatName;
};

// Opens the file just long enough to learn what it holds. The facts stay at their defaults, with
// opened false, when the container or its streams can't be read.
FileFacts Probe(const std::string& path) {
  QuietCodecLog();
  FileFacts facts;
  AVFormatContext* f = nullptr;
  if (avformat_open_input(&f, path.c_str(), nullptr, nullptr) < 0) return facts;
  if (avformat_find_stream_info(f, nullptr) >= 0) {
    facts.opened = true;
    facts.formatName = f->iformat->name;
    facts.movieFamily = facts.formatName.find("mov") != std::string::npos;
    for (unsigned i = 0; i < f->nb_streams; ++i) {
      const AVStream* s = f->streams[i];
      // Cover art is stored as a video stream; skipping it keeps a song with a cover from counting
      // as video.
      if (s->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
      if (!avcodec_find_decoder(s->codecpar->codec_id)) continue;
      if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && s->codecpar->width > 0) facts.video = true;
      if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) facts.audio = true;
    }
  }
  avformat_close_input(&f);
  return facts;
}

// Frame starts of the file's first video stream, in movie units.
void IndexFrames(MovieRecord* m, AVFormatContext* f, int index) {
  const AVStream* s = f->streams[index];
  const double start = FileStart(f);
  for (unsigned i = 0; i < f->nb_streams; ++i)
    if (int(i) != index) f->streams[i]->discard = AVDISCARD_ALL;
  AVPacket* p = av_packet_alloc();
  if (!p) return;
  while (av_read_frame(f, p) >= 0) {
    if (p->stream_index == index) {
      // Some containers give no presentation time; the decoding time then stands in, and a packet
      // with neither adds no frame.
      const int64_t ts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
      if (ts != AV_NOPTS_VALUE) {
        const double t = double(ts) * av_q2d(s->time_base) - start;
        // Times count from the file's start, and anything before it becomes 0. A packet 0.5 s in
        // gives 300 at scale 600.
        m->frameTimes.push_back(int32_t(std::lround(std::max(t, 0.0) * m->timeScale)));
      }
    }
    av_packet_unref(p);
  }
  av_packet_free(&p);
  // Packets arrive in decoding order, so with reordered frames their presentation times go back
  // and forth. GetMovieNextInterestingTime searches this list by halves and needs it ascending and
  // without repeats.
  std::sort(m->frameTimes.begin(), m->frameTimes.end());
  m->frameTimes.erase(std::unique(m->frameTimes.begin(), m->frameTimes.end()), m->frameTimes.end());
}

ComponentRecord g_exporter{{FourCC("spit"), FourCC("MooV"), FourCC("appl"), 0x88000, 0}};

// Importers by the file type they read; kept for the process.
std::mutex g_importerLock;
// Held by pointer so that a record keeps its address while the vector grows; ImporterFor hands
// these addresses out.
std::vector<std::unique_ptr<ComponentRecord>> g_importers;

// Returns the same record for the same pair each time, creating it at the first request, so
// callers never free it.
Component ImporterFor(uint32_t subtype, uint32_t manufacturer) {
  std::lock_guard<std::mutex> lock(g_importerLock);
  for (auto& c : g_importers)
    if (c->description.componentSubType == subtype && c->description.componentManufacturer == manufacturer)
      return c.get();
  g_importers.push_back(std::make_unique<ComponentRecord>());
  g_importers.back()->description = {FourCC("eat "), subtype, manufacturer, 0, 0};
  return g_importers.back().get();
}

// Four upper-case characters of a format name, space filled.
uint32_t SubtypeOf(const std::string& name) {
  char c[5] = "    ";
  for (size_t i = 0; i < 4 && i < name.size() && name[i] != ','; ++i)
    c[i] = char(name[i] >= 'a' && name[i] <= 'z' ? name[i] - 'a' + 'A' : name[i]);
  return FourCC(c);
}

// Draws the frame at the movie's time into its world over its box.
void DrawFrame(MovieRecord* m) {
  GWorldRecord* w = m->world;
  const int bw = m->box.right - m->box.left, bh = m->box.bottom - m->box.top;
  if (!w || !w->bits || bw <= 0 || bh <= 0 || !m->hasVideo) return;
  if (!m->drawReader) {
    m->drawReader = std::make_unique<MediaReader>();
    if (!m->drawReader->Open(m->path, AVMEDIA_TYPE_VIDEO)) {
      m->drawReader.reset();
      return;
    }
    m->held = av_frame_alloc();
    m->ahead = av_frame_alloc();
    if (!m->held || !m->ahead) return;
  }
  MediaReader& r = *m->drawReader;
  const double t = double(m->time) / m->timeScale;
  const double heldTime = m->held->data[0] ? r.TimeOf(m->held) : -1;
  const double aheadTime = m->ahead->data[0] ? r.TimeOf(m->ahead) : -1;
  // Going back, or more than two seconds past the held frame, seeks; shorter steps decode forward.
  // With held at 5.0 s, 6.0 reads on while 4.9 and 7.5 seek. Both frames are dropped first because
  // they belong to the old position.
  if (!m->held->data[0] || t < heldTime || t > heldTime + 2.0) {
    av_frame_unref(m->held);
    av_frame_unref(m->ahead);
    r.Seek(t);
  } else if (m->ahead->data[0] && aheadTime <= t) {
    av_frame_unref(m->held);
    av_frame_move_ref(m->held, m->ahead);
  }
  // Frames up to the one holding t.
  for (;;) {
    if (m->held->data[0] && m->ahead->data[0]) break;
    AVFrame* f = r.Next();
    if (!f) break;
    // The first frame after a seek is taken even if it starts after t, so there is something to
    // show. The margin absorbs floating-point rounding when a frame starts at t itself. At the end
    // of the file the last held frame stays.
    if (!m->held->data[0] || r.TimeOf(f) <= t + 1e-6) {
      av_frame_unref(m->held);
      av_frame_ref(m->held, f);
    } else {
      av_frame_ref(m->ahead, f);
      break;
    }
  }
  AVFrame* shown = m->held;
  if (!shown->data[0]) return;
  // Gives back the same context while sizes and format are unchanged and otherwise frees it and
  // makes another, so the result must replace m->sws.
  m->sws = sws_getCachedContext(m->sws, shown->width, shown->height, AVPixelFormat(shown->format), bw, bh,
                                AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!m->sws) return;
  std::vector<uint8_t> picture(size_t(bw) * bh * 4);
  uint8_t* dst[4] = {picture.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {bw * 4, 0, 0, 0};
  sws_scale(m->sws, shown->data, shown->linesize, 0, shown->height, dst, dstStride);
  const int ww = w->bounds.right - w->bounds.left, wh = w->bounds.bottom - w->bounds.top;
  for (int y = 0; y < bh; ++y) {
    const int wy = m->box.top + y - w->bounds.top;
    if (wy < 0 || wy >= wh) continue;
    // Clips the box to the world's columns. With the world's left at 0 and 50 columns, and a box
    // 100 wide at left -10, x0 is 0 and x1 is 50, and the copy starts 10 pixels into the picture
    // row.
    const int x0 = std::max(0, m->box.left - w->bounds.left), x1 = std::min(ww, m->box.left - w->bounds.left + bw);
    if (x1 <= x0) continue;
    std::memcpy(w->bits + size_t(wy) * w->rowBytes + size_t(x0) * 4,
                picture.data() + size_t(y) * bw * 4 + size_t(x0 - (m->box.left - w->bounds.left)) * 4,
                size_t(x1 - x0) * 4);
  }
}

}  // namespace

// Needs an existing file. The whole spec is cleared before its two fields are set, leaving the
// reserved bytes zero.
int16_t NativePathNameToFSSpec(const char* path, FSSpec* spec, int32_t) {
  if (!path || !spec) return kParamErr;
  struct stat st;
  if (::stat(path, &st) != 0) return kFnfErr;
  std::lock_guard<std::mutex> lock(g_specLock);
  std::memset(spec, 0, sizeof *spec);
  spec->magic = kFSSpecMagic;
  const auto it = std::find(g_specPaths.begin(), g_specPaths.end(), path);
  // For a path not yet listed, the iterator is at the end and the id equals the old size, which is
  // the index the push_back below fills. A known path gets its earlier id again.
  spec->id = uint32_t(it - g_specPaths.begin());
  if (it == g_specPaths.end()) g_specPaths.push_back(path);
  return kNoErr;
}

int16_t QTNewAlias(const FSSpec* spec, char*** alias, bool) {
  if (!spec || !alias || spec->magic != kFSSpecMagic) return kParamErr;
  std::string path;
  {
    // The path is copied under the lock, since another thread adding an entry may move the
    // strings.
    std::lock_guard<std::mutex> lock(g_specLock);
    if (spec->id >= g_specPaths.size()) return kParamErr;
    path = g_specPaths[spec->id];
  }
  *alias = NewHandleFromBytes(path.c_str(), path.size() + 1);
  // The handle holds the path with its terminating zero and is the caller's to free.
  return *alias ? kNoErr : kMemFullErr;
}

// The common gate for data references: a null handle, an emptied one or another type gives an
// empty path, which the callers turn into kInvalidDataRef.
std::string DataRefFilePath(char** dataRef, uint32_t type) {
  if (!dataRef || !*dataRef || (type != kAliasDataRefType && type != kPathDataRefType)) return {};
  return DataRefPath(dataRef);
}

// Answers for movies only: whatever libavformat opens and finds streams in counts as a movie, and
// the two graphics answers stay false. The output pointers may be null.
int16_t CanQuickTimeOpenDataRef(char** dataRef, uint32_t type, bool* graphics, bool* asMovie, bool* prefer,
                                uint32_t) {
  if (graphics) *graphics = false;
  if (prefer) *prefer = false;
  if (asMovie) *asMovie = false;
  const std::string path = DataRefFilePath(dataRef, type);
  if (path.empty()) return kInvalidDataRef;
  const FileFacts facts = Probe(path);
  if (!facts.opened) return kNoMovieFound;
  if (asMovie) *asMovie = true;
  return kNoErr;
}

int16_t GetMovieImporterForDataRef(uint32_t type, char** dataRef, int32_t, Component* importer) {
  *importer = nullptr;
  const std::string path = DataRefFilePath(dataRef, type);
  if (path.empty()) return kInvalidDataRef;
  const FileFacts facts = Probe(path);
  if (!facts.opened) return kCantFindHandler;
  // Movie files open natively; other containers through an importer, and
  // files without sound or pictures through a text importer.
  if (facts.movieFamily) return kNoErr;
  *importer = ImporterFor(SubtypeOf(facts.formatName), facts.video || facts.audio ? FourCC("appl") : FourCC("text"));
  return kNoErr;
}

int16_t GetComponentInfo(Component component, ComponentDescription* description, char**, char**, char**) {
  if (!component) return kParamErr;
  if (description) *description = component->description;
  return kNoErr;
}

// The caller owns the resulting movie and ends it with DisposeMovie. On failure *movie is null. A
// file that opens but has no usable stream still gives a movie, one without tracks.
int16_t NewMovieFromDataRef(Movie* movie, int16_t, int16_t*, char** dataRef, uint32_t type) {
  *movie = nullptr;
  const std::string path = DataRefFilePath(dataRef, type);
  if (path.empty()) return kInvalidDataRef;
  QuietCodecLog();
  AVFormatContext* f = nullptr;
  if (avformat_open_input(&f, path.c_str(), nullptr, nullptr) < 0) return kFnfErr;
  if (avformat_find_stream_info(f, nullptr) < 0) {
    avformat_close_input(&f);
    return kNoMovieFound;
  }
  auto* m = new (std::nothrow) MovieRecord;
  if (!m) {
    avformat_close_input(&f);
    return kMemFullErr;
  }
  m->path = path;
  m->timeScale = kMovieScale;
  const double seconds = FileDuration(f);
  m->duration = int32_t(std::lround(seconds * kMovieScale));
  const int v = av_find_best_stream(f, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int a = av_find_best_stream(f, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  // Pictures the layer's 16-bit rectangles hold, of at most 256 MB.
  const auto fits = [](const AVCodecParameters* p) {
    return p->width > 0 && p->height > 0 && p->width <= kMaxSide && p->height <= kMaxSide &&
           int64_t(p->width) * p->height * 4 <= kMaxPictureBytes;
  };
  if (v >= 0 && fits(f->streams[v]->codecpar) && avcodec_find_decoder(f->streams[v]->codecpar->codec_id) &&
      !(f->streams[v]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
    const AVStream* s = f->streams[v];
    m->hasVideo = true;
    m->width = s->codecpar->width;
    m->height = s->codecpar->height;
    TrackRecord& t = m->videoTrack;
    t.movie = m;
    t.video = true;
    // Uses the stream's own clock when its unit is a plain fraction, such as 1/24000 giving 24000.
    // A time base like 1001/30000 has no whole number of units per second and falls back to 90000.
    t.mediaScale = s->time_base.num == 1 && s->time_base.den <= 1000000 ? s->time_base.den : 90000;
    const std::string name = f->iformat->name;
    const AVCodecID id = s->codecpar->codec_id;
    t.mpeg = (id == AV_CODEC_ID_MPEG1VIDEO || id == AV_CODEC_ID_MPEG2VIDEO) && name.rfind("mpeg", 0) == 0;
    const AVRational rate = s->avg_frame_rate.num ? s->avg_frame_rate : s->r_frame_rate;
    t.originalRate = rate.num && rate.den ? av_q2d(rate) : 0;
    // Must stay ahead of sampleCount, which is the number of distinct frame starts found.
    IndexFrames(m, f, v);
    t.sampleCount = int32_t(m->frameTimes.size());
    t.mediaDuration = int32_t(std::lround(seconds * t.mediaScale));
  }
  if (a >= 0 && avcodec_find_decoder(f->streams[a]->codecpar->codec_id)) {
    const AVStream* s = f->streams[a];
    m->hasSound = true;
    TrackRecord& t = m->soundTrack;
    t.movie = m;
    t.mediaScale = s->codecpar->sample_rate > 0 ? s->codecpar->sample_rate : 44100;
    t.mediaDuration = int32_t(std::lround(seconds * t.mediaScale));
    // One media unit is one sample frame here, so duration and sample count agree: 10 s at 44100
    // Hz is 441000 of both.
    t.sampleCount = t.mediaDuration;
  }
  avformat_close_input(&f);
  m->box = {0, 0, int16_t(m->height), int16_t(m->width)};
  *movie = m;
  return kNoErr;
}

void DisposeMovie(Movie movie) { delete movie; }

// A movie has at most one track of each kind, so an index other than 1 finds nothing. With
// kMovieTrackCharacteristic the code is a trait such as 'eyes'; without it, it is a media type
// such as 'vide'. The track lives inside the movie and ends with it.
Track GetMovieIndTrackType(Movie m, int32_t index, uint32_t code, int32_t flags) {
  if (!m || index != 1) return nullptr;
  if (flags & kMovieTrackCharacteristic) {
    if ((code == kVisualCharacteristic || code == kFrameRateCharacteristic) && m->hasVideo) return &m->videoTrack;
    if (code == kAudibleCharacteristic && m->hasSound) return &m->soundTrack;
    return nullptr;
  }
  if (code == FourCC("vide") && m->hasVideo) return &m->videoTrack;
  if (code == FourCC("soun") && m->hasSound) return &m->soundTrack;
  return nullptr;
}

int32_t GetMovieDuration(Movie m) { return m ? m->duration : 0; }
int32_t GetMovieTimeScale(Movie m) { return m ? m->timeScale : 0; }

void GetMovieNaturalBoundsRect(Movie m, Rect* bounds) {
  *bounds = m ? Rect{0, 0, int16_t(m->height), int16_t(m->width)} : Rect{};
}

void GetMovieGWorld(Movie m, GWorldPtr* world, GDHandle* device) {
  if (world) *world = m ? m->world : nullptr;
  if (device) *device = m ? m->device : nullptr;
}

// Stores the pointer without taking ownership; the world must outlive its use by MoviesTask or be
// replaced first.
void SetMovieGWorld(Movie m, GWorldPtr world, GDHandle device) {
  if (!m) return;
  m->world = world;
  m->device = device;
}

void GetMovieBox(Movie m, Rect* box) { *box = m ? m->box : Rect{}; }
void SetMovieBox(Movie m, const Rect* box) {
  if (m && box) m->box = *box;
}
bool GetMovieActive(Movie m) { return m && m->active; }
void SetMovieActive(Movie m, bool active) {
  if (m) m->active = active;
}
int32_t GetMovieTime(Movie m, void*) { return m ? m->time : 0; }
void SetMovieTimeValue(Movie m, int32_t time) {
  // The inner max keeps the bounds in order, as clamp requires. With a duration of 1200, 1500
  // becomes 1200 and -5 becomes 0.
  if (m) m->time = std::clamp(time, 0, std::max(m->duration, 0));
}

void MoviesTask(Movie m, int32_t) {
  if (!m || !m->active || !m->world) return;
  const Rect& b = m->box;
  const Rect& d = m->drawnBox;
  // Compares just time, world and box, so pixels the caller changes in the same world do not cause
  // a redraw.
  if (m->drawnTime == m->time && m->drawnWorld == m->world && b.top == d.top && b.left == d.left &&
      b.bottom == d.bottom && b.right == d.right)
    return;
  DrawFrame(m);
  m->drawnTime = m->time;
  m->drawnWorld = m->world;
  m->drawnBox = m->box;
}

void GetMovieNextInterestingTime(Movie m, int16_t flags, int16_t, const uint32_t* types, int32_t time, double,
                                 int32_t* interesting, int32_t* duration) {
  if (interesting) *interesting = -1;
  if (duration) *duration = 0;
  if (!m || !(flags & (kNextTimeMediaSample | kNextTimeStep)) || (types && *types != kVisualCharacteristic &&
                                                                  *types != FourCC("vide")))
    return;
  // Finds the first start strictly after time. With starts 0, 20, 40 and a duration of 60, time 0
  // gives 20, time 20 gives 40 with length 60 - 40 = 20, and time 40 gives -1. To get a frame at
  // 0, ask from -1.
  const auto it = std::upper_bound(m->frameTimes.begin(), m->frameTimes.end(), time);
  if (it == m->frameTimes.end()) return;
  if (interesting) *interesting = *it;
  if (duration) *duration = (it + 1 != m->frameTimes.end() ? *(it + 1) : m->duration) - *it;
}

// Track, media and handler are one record under three names, so none of them is released
// separately.
Media GetTrackMedia(Track track) { return track; }
MediaHandler GetMediaHandler(Media media) { return media; }
int32_t GetMediaSampleCount(Media media) { return media ? media->sampleCount : 0; }
int32_t GetMediaDuration(Media media) { return media ? media->mediaDuration : 0; }
int32_t GetMediaTimeScale(Media media) { return media ? media->mediaScale : 0; }

int16_t MediaHasCharacteristic(MediaHandler h, uint32_t characteristic, bool* has) {
  if (!h || !has) return kParamErr;
  *has = characteristic == kMPEGCharacteristic && h->mpeg;
  return kNoErr;
}

int16_t MediaGetPublicInfo(MediaHandler h, uint32_t selector, void* data, int32_t* size) {
  if (!h || !data || selector != kOriginalRatePublicInfo || !h->mpeg) return kParamErr;
  // 16.16 fixed point: 25 frames per second becomes 1638400. The caller's buffer must hold four
  // bytes.
  const int32_t fixed = int32_t(std::lround(h->originalRate * 65536.0));
  std::memcpy(data, &fixed, 4);
  if (size) *size = 4;
  return kNoErr;
}

int16_t QTNewGWorldFromPtr(GWorldPtr* world, uint32_t pixelFormat, const Rect* bounds, void*, GDHandle, int32_t,
                           void* bits, int32_t rowBytes) {
  *world = nullptr;
  if (!bounds || !bits || pixelFormat != FourCC("BGRA")) return kParamErr;
  const int w = bounds->right - bounds->left, h = bounds->bottom - bounds->top;
  // Rows may be padded but not shorter than their pixels: a world 10 wide needs at least 40 bytes
  // a row. The bits are not copied and must stay valid while the world is used.
  if (w <= 0 || h <= 0 || rowBytes < w * 4) return kParamErr;
  auto* g = new (std::nothrow) GWorldRecord;
  if (!g) return kMemFullErr;
  g->bits = static_cast<uint8_t*>(bits);
  g->rowBytes = rowBytes;
  g->bounds = *bounds;
  *world = g;
  return kNoErr;
}

int16_t NewGWorld32(GWorldPtr* world, const Rect* bounds) {
  *world = nullptr;
  const int w = bounds->right - bounds->left, h = bounds->bottom - bounds->top;
  if (w <= 0 || h <= 0) return kParamErr;
  auto* g = new (std::nothrow) GWorldRecord;
  if (!g) return kMemFullErr;
  g->own.assign(size_t(w) * h * 4, 0);
  g->bits = g->own.data();
  g->rowBytes = w * 4;
  g->bounds = *bounds;
  *world = g;
  return kNoErr;
}

PixMapHandle GetGWorldPixMap(GWorldPtr world) { return world; }
bool LockPixels(PixMapHandle pixMap) { return pixMap != nullptr; }
void DisposeGWorld(GWorldPtr world) { delete world; }

// There is a single component to find, so a search continued from a previous result ends at once.
// Zero in type, subtype or manufacturer matches anything, and flags are compared just in the bits
// the mask selects.
Component FindNextComponent(Component previous, const ComponentDescription* d) {
  if (previous || !d) return nullptr;
  const ComponentDescription& e = g_exporter.description;
  const uint32_t mask = d->componentFlagsMask;
  if ((d->componentType && d->componentType != e.componentType) ||
      (d->componentSubType && d->componentSubType != e.componentSubType) ||
      (d->componentManufacturer && d->componentManufacturer != e.componentManufacturer) ||
      (e.componentFlags & mask) != (d->componentFlags & mask))
    return nullptr;
  return &g_exporter;
}

int16_t OpenAComponent(Component component, ComponentInstance* instance) {
  *instance = nullptr;
  if (component != &g_exporter) return kCantFindHandler;
  *instance = new (std::nothrow) ComponentRecord(g_exporter);
  return *instance ? kNoErr : kMemFullErr;
}

// Instances are heap copies made by OpenAComponent; the shared exporter itself is static and must
// not be deleted.
int16_t CloseComponent(ComponentInstance instance) {
  if (!instance || instance == &g_exporter) return kParamErr;
  delete instance;
  return kNoErr;
}

}  // namespace plv::media
