/*
 * Freezes the media server under the content's lock, and turns the play position into a share of
 * the played length for the volume spline.
 */
#include "studio/show/MediaFileContent.h"

#include "studio/engine/MediaServerInterfaces.h"
#include "studio/properties/IQBSpline.h"

HRESULT CQBMediaFileContent::Pause() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return mediaServer_ ? mediaServer_->Freeze() : E_FAIL;
}

HRESULT CQBMediaFileContent::ApplyVolumeEnvelope() {
  if (!fadeIn_.Value().enabled && !fadeOut_.Value().enabled) return 0;
  const double length = GetLengthSeconds(true);
  double position = UpdateMediaState(nullptr);
  // The in point counts ten million units to the second: 50000000 takes off 5 s, so position 7 s
  // is 2 s into the played part.
  if (inPoint_.Value() > 0) position -= inPoint_.Value() / 10000000.0;
  // No played length, no place on the envelope.
  if (!(length > 0.0) || !volumeSpline_ || !audioSourceSet_) return 0;
  return volumeSpline_->EvaluateIntoExisting(position / length, audioSourceSet_);
}

HRESULT CQBMediaFileContent::AppendKeywordText(std::u16string* text) {
  if (!text) return E_POINTER;
  text->append(GetFileName());
  text->push_back(u' ');
  return 0;
}
