// What the sound and video file contents share: the pause of their media
// server, the volume envelope applied at the play position, and the file
// name as keywords. The kinds open and drive their engine objects.
#pragma once

#include "studio/show/Content.h"

class CQBMediaFileContent : public CQBContent {
 public:
  using CQBContent::CQBContent;

  // Freezes the media server; E_FAIL without one.
  HRESULT Pause() override;
  // With a fade on: the spline evaluated at the played part's position
  // (in seconds from the in point over the played length) into the audio source.
  HRESULT ApplyVolumeEnvelope() override;
  // The file's name and a space.
  HRESULT AppendKeywordText(std::u16string* text) override;
};
