#include "studio/show/ContentKinds.h"

#include "studio/show/AnimatedTitleContent.h"
#include "studio/show/AudioContent.h"
#include "studio/show/ContentFactory.h"
#include "studio/show/ImageContent.h"
#include "studio/show/OleContent.h"
#include "studio/show/VideoContent.h"

namespace {

// OLE objects are only ever built over a stored set.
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
  // Cameras, microphones and take players (10, 13-15) are the input control's
  // own: the factory gives the input's active camera for 10 and nothing for
  // the others, so none is registered here.
  ContentFactory::RegisterKind(38, &Make<CQBContentAnimTitle>);
  for (int32_t type : {4, 5, 6, 7, 12, 19, 20, 21, 22, 41}) ContentFactory::RegisterKind(type, &Make<CQBContentImg>);
  // OLE objects open only from a stored set.
  for (int32_t type : {26, 27, 28, 30, 31, 32, 33}) ContentFactory::RegisterKind(type, &MakePlayer<CQBContentOLE>);
}
