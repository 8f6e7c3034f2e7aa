// CEnumFormatEtc: an enumerator over its own copy of a list of format
// records, with a cursor at the next record.
//
// Lifecycle: the reference count starts at 0 (the creator calls AddRef);
// Release deletes it at 0. UI thread.
#pragma once

#include <vector>

#include "platform/ui/OleDataTransfer.h"

class CEnumFormatEtc : public IEnumFORMATETC {
 public:
  explicit CEnumFormatEtc(std::vector<FORMATETC> records, size_t cursor = 0);
  CEnumFormatEtc(const CEnumFormatEtc&) = delete;
  CEnumFormatEtc& operator=(const CEnumFormatEtc&) = delete;

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // S_FALSE for no count, no records, the cursor at the end, or no fetched
  // count with a count other than 1; S_FALSE also when fewer than `count`
  // records were left.
  HRESULT Next(ULONG count, FORMATETC* records, ULONG* fetched) override;
  // S_FALSE, the cursor kept, when the skip reaches or passes the end.
  HRESULT Skip(ULONG count) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumFORMATETC** out) override;

 protected:
  virtual ~CEnumFormatEtc() = default;

 private:
  int32_t refs_ = 0;
  std::vector<FORMATETC> records_;
  size_t cursor_ = 0;
};
