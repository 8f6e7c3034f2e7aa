// A clone content: shows the picture of another content (its source) on a
// second layer or slot. Without the engine's clone object it keeps its set
// and source, and Prepare and Execute only step the run state.
//
// Lifecycle: made by CQBContent::CreateClone; the source is not owned and
// must outlive the clone (the effect that holds both deletes the clone first).
#pragma once

#include "studio/show/Content.h"

class CQBContentClone : public CQBContent {
 public:
  CQBContentClone(IQBShowHost* host, int32_t type);

  HRESULT SetCloneSource(CQBContent* source) override;
  CQBContent* CloneSource() const { return source_; }

  HRESULT Prepare(int32_t layer, int32_t slot) override;
  HRESULT Execute(int32_t layer, int32_t slot, int32_t mode) override;
  HRESULT Pause() override { return 0; }
  HRESULT Reset() override;
  HRESULT Unload() override;

 private:
  CQBContent* source_ = nullptr;
};
