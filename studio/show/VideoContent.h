// A video-file content (ContentType 1, 2, 3, 23): its file played by a
// media server into a video source shown by the content's video object on a
// picture layer, its sound into an engine audio source. On the background
// layer it loops silently; with "MuteVideo" it only sounds; with a
// "FreezeTime" it stays still as a key background.
//
// Lifecycle: the server and sources live from the first Prepare to the Reset
// that brings the count back to 0; the video object until destruction.
#pragma once

#include "studio/show/MediaFileContent.h"

// {F05EB0C2-BD57-4B1E-BF9D-5865E68D552A}
extern const GUID kVideoContentFileType;

class CQBContentVid : public CQBMediaFileContent {
 public:
  CQBContentVid(IQBShowHost* host, int32_t type);
  CQBContentVid(IQBShowHost* host, IQBPropertySet* set);

  HRESULT Prepare(int32_t layer, int32_t slot) override;
  HRESULT Execute(int32_t layer, int32_t slot, int32_t mode) override;
  HRESULT ExecuteAt(int64_t time, int32_t layer, int32_t slot) override;
  HRESULT Reset() override;
  void SetLengthVirtual(int64_t length) override;
  bool CanPreload(int32_t layer, int32_t slot) override;
  HRESULT ApplyServerSettings(IQBAVS1_MediaServer* server) override;
};
