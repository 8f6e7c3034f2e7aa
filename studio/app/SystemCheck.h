// What start-up does with the results of the environment's checks: end the
// program, or show which advice, honouring the per-user switches that turn
// an advice off for good.
#pragma once

#include <cstdint>

#include "studio/core/String.h"

class AppEnvironment;

// The per-user flags (registry) that switch the advice dialogs off.
inline constexpr const WCHAR* kIgnoreMinReqsFlag = u"IgnoreMinReqs";
inline constexpr const WCHAR* kIgnore32BitFlag = u"Ignore32Bit";

struct StartupCheckOutcome {
  int32_t displayFlags = 0;
  bool requirementsNotMet = false;
  // The display or DirectX cannot run the program: show fatalText and end.
  bool endProgram = false;
  Quelbrook::String fatalText;
  // A 16-bit display where 32-bit colour is available (unless switched off).
  bool show32BitAdvice = false;
  // Requirements not met or a display advice (unless switched off).
  bool showRequirementsAdvice = false;
  Quelbrook::String adviceText;
};

// Runs CheckDisplay and CheckMinimumRequirements and decides.
StartupCheckOutcome EvaluateStartupChecks(AppEnvironment& env);
