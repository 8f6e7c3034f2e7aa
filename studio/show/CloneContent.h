// A clone content: shows the picture of another content (its source) on a
// second layer or slot. Without the engine's clone object it keeps its set
// and source and plays as a stored content does (run states only).
//
// Lifecycle: made by CQBContent::CreateClone; the source is not owned and
// must outlive the clone (the effect that holds both deletes the clone first).
#pragma once

#include "studio/show/StoredContent.h"

class CQBContentClone : public CQBContentStored {
 public:
  CQBContentClone(IQBShowHost* host, int32_t type) : CQBContentStored(host, nullptr, type) {}

  HRESULT SetCloneSource(CQBContent* source) override;
  CQBContent* CloneSource() const { return source_; }

 private:
  CQBContent* source_ = nullptr;
};
