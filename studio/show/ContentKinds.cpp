#include "studio/show/ContentKinds.h"

#include "studio/show/AnimatedTitleContent.h"
#include "studio/show/AudioContent.h"
#include "studio/show/CameraTakePlayer.h"
#include "studio/show/ContentFactory.h"
#include "studio/show/ImageContent.h"
#include "studio/show/MicrophoneTakePlayer.h"
#include "studio/show/OleContent.h"
#include "studio/show/VideoContent.h"

namespace {

// A take player is only ever built over a stored set.
template <typename Player>
CQBContent* MakePlayer(IQBShowHost* host, IQBPropertySet* set, int32_t) {
  return set ? new Player(host, set) : nullptr;
}

template <typename Kind>
CQBContent* Make(IQBShowHost* host, IQBPropertySet* set, int32_t type) {
  if (set) return new Kind(host, set);
  return new Kind(host, type);
}

}  // namespace

void RegisterContentKinds() {
  for (int32_t type : {1, 2, 3, 23}) ContentFactory::RegisterKind(type, &Make<CQBContentVid>);
  for (int32_t type : {8, 36, 37}) ContentFactory::RegisterKind(type, &Make<CQBContentAud>);
  ContentFactory::RegisterKind(contenttype::kCamera, &Make<CQBContentCam>);
  ContentFactory::RegisterKind(contenttype::kMicrophone, &Make<CQBContentMic>);
  ContentFactory::RegisterKind(contenttype::kCameraTake, &MakePlayer<CQBContentCamPlayer>);
  ContentFactory::RegisterKind(contenttype::kMicrophoneTake, &MakePlayer<CQBContentMicPlayer>);
  ContentFactory::RegisterKind(38, &Make<CQBContentAnimTitle>);
  for (int32_t type : {4, 5, 6, 7, 12, 19, 20, 21, 22, 41}) ContentFactory::RegisterKind(type, &Make<CQBContentImg>);
  // OLE objects open only from a stored set.
  for (int32_t type : {26, 27, 28, 30, 31, 32, 33}) ContentFactory::RegisterKind(type, &MakePlayer<CQBContentOLE>);
}
