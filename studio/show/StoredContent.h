// A content kept as its stored set: it serves a ContentType whose kind is
// not built here, keeps every stored key and plays nothing. Prepare and
// Execute only step the run state.
#pragma once

#include "studio/show/Content.h"

class CQBContentStored : public CQBContent {
 public:
  // Binds over `set` (the content holds its own reference); a null set gives a new one of `type`.
  CQBContentStored(IQBShowHost* host, IQBPropertySet* set, int32_t type);

  HRESULT Prepare(int32_t layer, int32_t slot) override;
  HRESULT Execute(int32_t layer, int32_t slot, int32_t mode) override;
  HRESULT Pause() override { return 0; }
  HRESULT Reset() override;
  HRESULT Unload() override;
  int32_t GetInputIndex() override;
  void SetInputIndex(int32_t index) override;
};
