// Processor identification for diagnostics and the minimum-requirement
// check: name, family, model and the nominal clock rate.
#pragma once

#include <cstdint>
#include <string>

#include "platform/sysinfo/SysInfo.h"
#include "platform/win32/Types.h"
#include "studio/core/String.h"

// Moves a clock rate to the nearest nominal speed: the hundreds below plus
// 0, 33, 50 or 66, or the next hundred; ties go to the smaller candidate
// (2394 -> 2400, 1283 -> 1266, 866 -> 866).
int32_t RoundProcessorSpeed(int32_t mhz);

class CQBCpuId {
 public:
  // Identifies the processor of this machine.
  CQBCpuId();
  // Identifies a processor from its raw identification and clock rate.
  CQBCpuId(const plv::sysinfo::CpuIdentity& identity, float mhz);
  virtual ~CQBCpuId() = default;

  // The processor-name table ("Unknown CPU" ... "Genuine Intel(R) Pentium(R)
  // 4"); "Unknown" outside 0..20.
  static const char* TypeName(int32_t typeCode);

  std::string name;
  Quelbrook::String wideName;
  bool modern = false;
  std::string nameBuffer;
  float clockRate = 0;
  int32_t roundedClockRate = 0;
  int32_t typeCode = 0;
  int32_t family = 0;
  int32_t model = 0;
  int32_t extendedModel = 0;
  int32_t stepping = 0;
  bool overDrive = false;
  plv::sysinfo::CpuIdentity raw;
  bool vendorIsIntel = false;
  int32_t brandIndex = 0;
  WCHAR speedText[256] = {};

 private:
  void Identify(float mhz);
};
