// The movie layer's records behind its handles, shared by the movie calls
// and the exporter's procedures.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/media/MediaReader.h"
#include "platform/media/Movies.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace plv::media {

struct TrackRecord {
  MovieRecord* movie = nullptr;
  bool video = false;
  int32_t mediaScale = 0;
  int32_t sampleCount = 0;
  int32_t mediaDuration = 0;  // media units
  bool mpeg = false;
  double originalRate = 0;  // frames per second of MPEG media
};

struct GWorldRecord {
  uint8_t* bits = nullptr;
  int32_t rowBytes = 0;
  Rect bounds{};
  std::vector<uint8_t> own;
};

struct ComponentRecord {
  ComponentDescription description{};
};

}  // namespace plv::media

struct MovieRecord {
  std::string path;
  int32_t timeScale = 600;
  int32_t duration = 0;  // movie units
  int32_t width = 0, height = 0;
  bool hasVideo = false, hasSound = false;
  plv::media::TrackRecord videoTrack, soundTrack;
  std::vector<int32_t> frameTimes;  // movie units, ascending
  plv::media::GWorldPtr world = nullptr;
  plv::media::GDHandle device = nullptr;
  plv::media::Rect box{};
  bool active = false;
  int32_t time = 0;
  // Drawing: the reader, the frame shown and what it was drawn for.
  std::unique_ptr<plv::media::MediaReader> drawReader;
  AVFrame* held = nullptr;
  AVFrame* ahead = nullptr;
  SwsContext* sws = nullptr;
  int32_t drawnTime = -1;
  plv::media::GWorldPtr drawnWorld = nullptr;
  plv::media::Rect drawnBox{};
  ~MovieRecord();
};
