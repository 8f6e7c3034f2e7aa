// The system-configuration object: probes the machine once, runs the
// requirements script against the facts, checks the operating system,
// processor, memory and DirectX against the script's requirements and hands
// the caller one result set holding all of it.
//
// Lifecycle: created by class id (or directly), Gather called once, then
// released; only the result set, which the caller owns, lives on.
#pragma once

#include <string>
#include <vector>

#include "platform/com/Unknown.h"
#include "studio/properties/PropertySet.h"
#include "studio/shell/sysconfig/SysConfigIds.h"

struct IQBSysConfig : IUnknown {
  // messages: 42 texts, or null for the built-in table.
  virtual HRESULT Gather(const WCHAR* scriptPath, IQBPropertySet** result, const std::vector<std::u16string>* messages) = 0;
  // Writes the requirements report to the standard output.
  virtual HRESULT PrintReport() = 0;

 protected:
  ~IQBSysConfig() = default;
};

namespace sysconfig {

class SystemInfoDiagnostics;

// The 42 built-in message texts.
std::vector<std::u16string> BuildDefaultMessageTable();

class CSysConfig final : public IQBSysConfig {
 public:
  CSysConfig();
  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Gather(const WCHAR* scriptPath, IQBPropertySet** result, const std::vector<std::u16string>* messages) override;
  HRESULT PrintReport() override;
  // The report PrintReport writes (empty before Gather).
  std::u16string ReportText() const;

 private:
  ~CSysConfig();
  void CheckOsRequirement();
  void CheckCpuAndMemoryRequirement();
  void CheckDirectXRequirement();
  const std::u16string& Message(size_t index) const;

  ULONG refs_ = 1;
  IQBPropertySet* result_ = nullptr;  // owned by the caller
  SystemInfoDiagnostics* view_ = nullptr;
  std::vector<std::u16string> messages_;
};

// Registers the class factory for the class id; idempotent.
HRESULT RegisterSysConfigFactory();

}  // namespace sysconfig
