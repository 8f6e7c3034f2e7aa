// A clone content: shows the picture of another content (its source) on a
// second layer or slot through a video object of its own fed by the
// source's video source; it runs nothing itself, the picture moves as the
// source plays. Its file, length and server questions are the source's.
//
// Lifecycle: made by CQBContent::CreateClone; the source is not owned. A
// source being destroyed clears itself from its clones, which then give
// their neutral answers. The video object lives from the first Prepare to
// the last Reset.
#pragma once

#include "studio/show/Content.h"

class CQBContentClone : public CQBContent {
 public:
  CQBContentClone(IQBShowHost* host, int32_t type);
  ~CQBContentClone() override;

  HRESULT Prepare(int32_t layer, int32_t slot) override;
  HRESULT Execute(int32_t layer, int32_t slot, int32_t mode) override;
  HRESULT ExecuteAt(int64_t time, int32_t layer, int32_t slot) override;
  HRESULT Reset() override;
  HRESULT Pause() override { return 0; }
  HRESULT SetPath(const std::u16string*, bool) override { return 0; }
  HRESULT UpdateThumbnail() override { return 0; }
  HRESULT SetCloneSource(CQBContent* source) override;

  int32_t GetInputIndex() override;
  bool FileExists() override;
  std::u16string GetFileName() override;
  std::u16string GetFullPath() override;
  double GetLengthSeconds(bool whole) override;
  IQBAVS1_VideoSource* GetVideoSource() override;
  HRESULT GetMediaServerRef(IQBAVS1_MediaServer** out) override;

  CQBContent* CloneSource() const;

 private:
  CQBContent* source_ = nullptr;
};

// A content is being destroyed: every clone showing it loses its source.
void ForgetCloneSource(const CQBContent* source);
