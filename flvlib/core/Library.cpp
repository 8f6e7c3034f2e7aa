// Library-wide start-up and shut-down, and the texts of the error codes.
#include <cstdio>

#include "flvlib/core/ResourceScope.h"
#include "flvlib/core/SettingsPresets.h"
#include "flvlib/core/SourceKinds.h"
#include "flvlib/core/api/FLVCore.h"
#include "platform/media/MovieLayer.h"

namespace FLVCore {

HINSTANCE s_ResourceInstance = nullptr;

namespace {

// Initialize calls not yet matched by Uninitialize; the movie layer is left when this drops back
// to 0.
int32_t s_InitCount = 0;
bool s_SetUpDone = false;
bool s_MoviesStarted = false;

constexpr uint32_t kFirstCode = 0xDEAD0001;
constexpr uint32_t kLastCode = 0xDEAD0019;
constexpr uint32_t kFirstCodeString = 13001;

}  // namespace

uint32_t Initialize(HINSTANCE module) {
  // A nested call is counted but does nothing else, so its module argument is ignored.
  if (s_InitCount++ >= 1) return 0;
  if (module) s_ResourceInstance = module;
  uint32_t result = 0;
  s_MoviesStarted = plv::media::EnterMovies() == 0;
  if (!s_MoviesStarted) result = kErrMovieLayer;
  // Source kinds and presets outlive Uninitialize, so a later first call only enters the movie
  // layer again.
  if (s_SetUpDone) return result;
  RegisterSourceKinds(s_MoviesStarted);
  BuildPresets();
  s_SetUpDone = true;
  return result;
}

uint32_t Uninitialize() {
  if (s_InitCount == 0) return kErrWrongState;
  if (--s_InitCount == 0 && s_MoviesStarted) {
    plv::media::ExitMovies();
    s_MoviesStarted = false;
  }
  return 0;
}

void GetErrorDescription(uint32_t code, std::u16string& text) {
  // Replaced before the subtraction below, which would otherwise produce a string id outside the
  // table.
  if (code < kFirstCode || code > kLastCode) code = kErrUnknownCode;
  // Ids run in step with the codes: 0xDEAD0014 is 19 past the first code and gives string 13020.
  text = HostString(kFirstCodeString + (code - kFirstCode));
}

}  // namespace FLVCore
