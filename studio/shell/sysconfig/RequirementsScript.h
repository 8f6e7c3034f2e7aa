// The interpreter of the requirements script "config.txt": reads the file
// once and writes the requirements, recommendations, device flags and extra
// property sets it states into a result set, through the set's record view.
// Every error is appended to "SyntaxErrorLog" and sets "SyntaxError".
//
// The file is outside data (anyone can edit it): it is read within its
// bounds everywhere, and names taken from it only ever address properties.
//
// Lifecycle: made over a record view and a message table (both the
// caller's), Run once, deleted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/ResultCodes.h"
#include "platform/win32/Types.h"
#include "studio/shell/sysconfig/MachineProbes.h"

namespace sysconfig {

class SystemInfoDiagnostics;

class RequirementsScript {
 public:
  // `d3d` (may be null) answers the capability conditions.
  RequirementsScript(SystemInfoDiagnostics* view, const std::vector<std::u16string>* messages,
                     const D3DAdapterProbe* d3d);

  HRESULT Run(const WCHAR* scriptPath);
  // Runs over script bytes already read (the file's bytes), as Run does
  // after reading; `name` is the script name used in error lines.
  HRESULT RunText(std::string_view bytes, const std::u16string& name);

 private:
  enum class Mode { kRecord, kPropertySet, kDevice };
  enum class Cond { kTrue, kFalse, kError };

  bool AtEnd() const { return pos_ >= text_.size(); }
  char At(size_t p) const { return p < text_.size() ? text_[p] : '\0'; }
  bool KeywordAt(size_t p, std::string_view keyword) const;
  bool LineBegins(std::string_view keyword) const { return KeywordAt(lineStart_, keyword); }
  void SkipBlanks();
  void Top();
  void NextLine();
  bool FindHeader(std::string_view keyword);
  void Error(int number);
  const std::u16string& MessageText(int number) const;

  bool ReadHex(uint32_t* value);
  bool ReadQuoted(std::string* value);
  bool ReadGuid(std::string* value);

  bool RunBlock();
  bool Assignment(bool* failBlock);
  void ApplyRecord(const std::string& name, const std::string& value);
  void ApplyPropertySet(const std::string& name, const std::string& value);
  void ApplyDevice(const std::string& name, const std::string& value);
  Cond Condition();
  bool VendorSection(std::string_view keyword);
  bool PropertySetPhase();

  SystemInfoDiagnostics* view_;
  const std::vector<std::u16string>* messages_;
  const D3DAdapterProbe* d3d_;
  std::string text_;
  size_t pos_ = 0;
  size_t lineStart_ = 0;
  int32_t line_ = 1;
  std::u16string scriptName_;
  Mode mode_ = Mode::kRecord;
  std::string target_;                    // "Requirements." or "Recommendations."
  IQBPropertySet* section_ = nullptr;     // phase 3's own set
  IQBPropertySet* device_ = nullptr;      // the current device
  bool display_ = false;                  // the current device is a display
  bool sound_ = false;                    // the current device is a sound device
  uint32_t displayAdapter_ = 0;
};

// The script name of a path: the part after its last '/' or '\'.
std::u16string ScriptNameOf(const std::u16string& path);

}  // namespace sysconfig
