// The movie layer (the original platform's movie toolbox) as the FLV
// library's movie source calls it, over libavformat, libavcodec, libswscale
// and libswresample: data references from paths, opening movies, their
// tracks, media and frame times, drawing a movie's frame into an offscreen
// world, and the movie exporter's data and property procedures (sound as
// 16-bit stereo little-endian 'sowt' at the track's rate, video as 32-bit
// A,R,G,B 'raw ' pictures).
//
// Lifecycle: NativePathNameToFSSpec -> QTNewAlias (a data reference) ->
// NewMovieFromDataRef -> [exporter: FindNextComponent, OpenAComponent ->
// MovieExportNewGetDataAndPropertiesProcs ... Dispose..., CloseComponent] ->
// DisposeMovie; DisposeHandle frees the reference. Results are the layer's
// 16-bit error numbers. A movie and its procedures are used by one thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/media/DataReference.h"
#include "platform/media/MovieExport.h"

struct MovieRecord;

namespace plv::media {

using Movie = MovieRecord*;
struct TrackRecord;
using Track = TrackRecord*;
using Media = TrackRecord*;
using MediaHandler = TrackRecord*;
struct GWorldRecord;
using GWorldPtr = GWorldRecord*;
using PixMapHandle = GWorldRecord*;
using GDHandle = void*;
struct ComponentRecord;
using Component = ComponentRecord*;
using ComponentInstance = ComponentRecord*;
using DataProc = int16_t (*)(void* refCon, void* params);
using PropertyProc = int16_t (*)(void* refCon, uint32_t trackId, uint32_t propertyType, void* value);

struct Rect {
  int16_t top, left, bottom, right;
};

// A file record (264 bytes as stored): here it names an entry of the
// process's table of paths.
struct FSSpec {
  uint32_t magic;
  uint32_t id;
  uint8_t reserved[256];
};
static_assert(sizeof(FSSpec) == 264);

struct ComponentDescription {
  uint32_t componentType;
  uint32_t componentSubType;
  uint32_t componentManufacturer;
  uint32_t componentFlags;
  uint32_t componentFlagsMask;
};

inline constexpr int16_t kInvalidMovie = -2010;
inline constexpr int16_t kInvalidTrack = -2009;
inline constexpr int16_t kCantFindHandler = -2003;
inline constexpr int16_t kNoMovieFound = -2048;
inline constexpr int16_t kInvalidDataRef = -2050;
inline constexpr int16_t kBadImageDesc = -8001;
inline constexpr int16_t kMemFullErr = -108;
inline constexpr uint32_t kVisualCharacteristic = FourCC("eyes");
inline constexpr uint32_t kAudibleCharacteristic = FourCC("ears");
inline constexpr uint32_t kFrameRateCharacteristic = FourCC("vfrr");
inline constexpr uint32_t kMPEGCharacteristic = FourCC("mpeg");
inline constexpr uint32_t kOriginalRatePublicInfo = FourCC("orat");
inline constexpr int32_t kMovieTrackCharacteristic = 2;
inline constexpr int32_t kMovieTrackMediaType = 1;
inline constexpr int32_t kMovieTrackEnabledOnly = 4;
inline constexpr int16_t kNextTimeMediaSample = 1;
inline constexpr int16_t kNextTimeStep = 16;

// Data references.
int16_t NativePathNameToFSSpec(const char* path, FSSpec* spec, int32_t flags);
int16_t QTNewAlias(const FSSpec* spec, char*** alias, bool minimal);
// The path a data reference ('alis' or 'path') names; empty when none.
std::string DataRefFilePath(char** dataRef, uint32_t type);
int16_t CanQuickTimeOpenDataRef(char** dataRef, uint32_t type, bool* canOpenWithGraphicsImporter,
                                bool* canOpenAsMovie, bool* preferGraphicsImporter, uint32_t flags);
int16_t GetMovieImporterForDataRef(uint32_t type, char** dataRef, int32_t flags, Component* importer);
int16_t GetComponentInfo(Component component, ComponentDescription* description, char** name, char** info,
                         char** icon);

// Movies.
int16_t NewMovieFromDataRef(Movie* movie, int16_t flags, int16_t* resId, char** dataRef, uint32_t type);
void DisposeMovie(Movie movie);
Track GetMovieIndTrackType(Movie movie, int32_t index, uint32_t typeOrCharacteristic, int32_t flags);
int32_t GetMovieDuration(Movie movie);
int32_t GetMovieTimeScale(Movie movie);
void GetMovieNaturalBoundsRect(Movie movie, Rect* bounds);
void GetMovieGWorld(Movie movie, GWorldPtr* world, GDHandle* device);
void SetMovieGWorld(Movie movie, GWorldPtr world, GDHandle device);
void GetMovieBox(Movie movie, Rect* box);
void SetMovieBox(Movie movie, const Rect* box);
bool GetMovieActive(Movie movie);
void SetMovieActive(Movie movie, bool active);
int32_t GetMovieTime(Movie movie, void* timeRecord);
void SetMovieTimeValue(Movie movie, int32_t time);
// Draws the frame of the movie's time into its world when the time, world
// or box changed since the last draw.
void MoviesTask(Movie movie, int32_t maxMilliseconds);
// The next time after `time` at which a frame of the visual media starts
// (-1 when there is none); *duration gets that frame's length.
void GetMovieNextInterestingTime(Movie movie, int16_t flags, int16_t numMediaTypes, const uint32_t* mediaTypes,
                                 int32_t time, double rate, int32_t* interestingTime, int32_t* duration);
Media GetTrackMedia(Track track);
MediaHandler GetMediaHandler(Media media);
int32_t GetMediaSampleCount(Media media);
int32_t GetMediaDuration(Media media);
int32_t GetMediaTimeScale(Media media);
// Media handler queries: whether the media has a characteristic ('mpeg'),
// and its public information ('orat': the original frame rate, 16.16).
int16_t MediaHasCharacteristic(MediaHandler handler, uint32_t characteristic, bool* has);
int16_t MediaGetPublicInfo(MediaHandler handler, uint32_t selector, void* data, int32_t* size);

// Offscreen worlds over the caller's pixels ('BGRA': bytes B, G, R, A).
int16_t QTNewGWorldFromPtr(GWorldPtr* world, uint32_t pixelFormat, const Rect* bounds, void* colorTable,
                           GDHandle device, int32_t flags, void* bits, int32_t rowBytes);
// A world with pixels of its own.
int16_t NewGWorld32(GWorldPtr* world, const Rect* bounds);
PixMapHandle GetGWorldPixMap(GWorldPtr world);
bool LockPixels(PixMapHandle pixMap);
void DisposeGWorld(GWorldPtr world);

// Components: the movie exporter ('spit', 'MooV', 'appl').
Component FindNextComponent(Component previous, const ComponentDescription* looking);
int16_t OpenAComponent(Component component, ComponentInstance* instance);
int16_t CloseComponent(ComponentInstance instance);
// Procedures over `duration` movie units from `start` (0: to the end) of
// the movie's 'vide' or 'soun' media; *scale gets the units of their times.
int16_t MovieExportNewGetDataAndPropertiesProcs(ComponentInstance exporter, uint32_t trackType, int32_t* scale,
                                                 Movie movie, Track track, int32_t start, int32_t duration,
                                                 PropertyProc* propertyProc, DataProc* dataProc, void** refCon);
int16_t MovieExportDisposeGetDataAndPropertiesProcs(ComponentInstance exporter, PropertyProc propertyProc,
                                                     DataProc dataProc, void* refCon);

}  // namespace plv::media
