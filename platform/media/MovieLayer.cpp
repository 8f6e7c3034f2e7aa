/*
 * Counts nested entries into the movie layer; surplus exits leave the count at zero.
 */
#include "platform/media/MovieLayer.h"

namespace plv::media {

namespace {
int g_enterCount = 0;
}

int16_t EnterMovies() {
  ++g_enterCount;
  return 0;
}

void ExitMovies() {
  if (g_enterCount > 0) --g_enterCount;
}

bool MoviesStarted() { return g_enterCount > 0; }

}  // namespace plv::media
