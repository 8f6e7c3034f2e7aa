// Starting and leaving the movie layer (the media layer and movie toolbox of
// the original platform). Here the layer is the data-reference writing of
// DataReference.h, which needs no set-up: starting succeeds. Calls are
// counted; call from one thread.
#pragma once

#include <cstdint>

namespace plv::media {

int16_t EnterMovies();  // 0
void ExitMovies();      // harmless without EnterMovies
bool MoviesStarted();

}  // namespace plv::media
