// QTSource: the source that reads media through the movie layer (files by
// path, data references, a host's movies, or a movie exporter's procedures).
// It copies no samples: the writer's data and property calls go straight to
// the movie exporter's procedures for the movie's video and sound. Preview
// frames are drawn by the movie into an offscreen world over the preview
// bitmap.
//
// Lifecycle: Factory (Initialize: movie, exporter, procedures) ->
// [SetOriginalTrimMarkers] -> [BeginPreview, DoPreview..., EndPreview] ->
// SetInOut, ConnectToEncoder -> Prepare (procedures rebuilt for the in and
// out points) -> data calls -> Done -> delete (a host's movie gets its
// world, box, active flag and time back). One caller thread.
#pragma once

#include "flvlib/core/api/FLVCore.h"
#include "platform/media/Movies.h"

namespace FLVCore {

class QTSource final : public Source {
 public:
  static constexpr uint32_t kInputMask = 797;  // kinds 0, 2, 3, 4, 8, 9

  static uint32_t Factory(Source** out, const Input* input);
  static uint32_t CanOpen(const Input* input, uint8_t* priority);
  static void AddSupportedFormats(std::map<std::string, std::string>& formats);

  explicit QTSource(const Input* input);
  ~QTSource() override;

  uint32_t Initialize() override;
  uint32_t RequestStreamFormat(uint8_t index, StreamDesc* format) override;
  uint32_t Prepare() override;
  uint32_t Idle() override;
  uint32_t Abort() override;
  uint32_t Done() override;
  uint32_t GetSamples(uint8_t index, Samples* out) override;
  uint64_t GetDuration() override;
  uint32_t BeginPreview(HWND window, HBITMAP* bitmap) override;
  uint32_t DoPreview(uint64_t time) override;
  uint32_t EndPreview() override;
  MovieRecord* GetMovie() override;
  // The original trim markers in movie time units (both 0: none).
  virtual uint32_t SetOriginalTrimMarkers(int32_t in, int32_t out);

  // Frames per second over a stretch of the movie (movie units, length 0:
  // to the end).
  static double EstimateFrameRate(MovieRecord* movie, int32_t start, int32_t length);
  static int32_t CountVideoFrames(MovieRecord* movie, int32_t start, int32_t length);
  // 0, 1 or 3: how well the movie layer opens a data reference.
  static uint8_t ProbeDataRef(char** dataRef, uint32_t type);

 protected:
  int16_t GetData(void* params) override;
  int16_t GetProperty(uint32_t trackId, uint32_t propertyType, void* value) override;

 private:
  struct Procs {
    plv::media::PropertyProc property = nullptr;
    plv::media::DataProc data = nullptr;
    void* refCon = nullptr;
    uint32_t trackId = 0;
    int32_t scale = 0;
  };
  uint32_t InitFromMovie();
  uint32_t InitFromCallbacks();
  void DisposeProcs(Procs& p);

  MovieRecord* movie = nullptr;
  uint8_t ownsMovie = 1;
  plv::media::ComponentInstance exporter = nullptr;
  plv::media::GWorldPtr previewWorld = nullptr;
  plv::media::GWorldPtr savedWorld = nullptr;
  plv::media::GDHandle savedDevice = nullptr;
  plv::media::Rect savedBox{};
  bool savedActive = false;
  int32_t savedTime = 0;
  bool saved = false;
  int32_t originalIn = 0, originalOut = 0;
  Procs video, sound;
};

}  // namespace FLVCore
