// A sound-file content (ContentType 8, 36, 37): its file played by a media
// server into an engine audio source, following the volume envelope and
// the in and out points.
//
// Lifecycle: the engine objects live from the first Prepare to the Reset
// that brings the preparation count back to 0.
#pragma once

#include "studio/show/MediaFileContent.h"

// {3362B5A2-3CCA-414C-B84B-9A18CF4C19C7}
extern const GUID kAudioContentFileType;

class CQBContentAud : public CQBMediaFileContent {
 public:
  // A new content of `type` (a new set, "Volume" 0.5).
  CQBContentAud(IQBShowHost* host, int32_t type);
  // Over a stored set (the content holds its own reference).
  CQBContentAud(IQBShowHost* host, IQBPropertySet* set);

  HRESULT Prepare(int32_t layer, int32_t slot) override;
  HRESULT Execute(int32_t layer, int32_t slot, int32_t mode) override;
  HRESULT ExecuteAt(int64_t time, int32_t layer, int32_t slot) override;
  HRESULT Reset() override;
  HRESULT ApplyServerSettings(IQBAVS1_MediaServer* server) override;

 private:
  // Execute's steps after the content is prepared.
  void StartSound();
};
