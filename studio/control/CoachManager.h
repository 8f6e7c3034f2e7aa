// The coach as the producer sees it: the process-wide coach the shell
// makes, reached through the provider the shell registers (the shell sits
// above the controller). CQBCoachManager is the base of the producer.
//
// Lifecycle: the provider is registered once at start-up; the coach it
// gives is looked up at every use, so a coach made again is found again.
#pragma once

#include <cstdint>

namespace QBCOACH {

class IQBCoach {
 public:
  virtual ~IQBCoach() = default;
  // Queues built-in coach message `number`.
  virtual void ShowStandardMessage(int32_t number) = 0;
  // Shows the coach's empty page.
  virtual void ShowBlankPage() = 0;
};

using CoachProvider = IQBCoach* (*)();
// Null unregisters; without a provider there is no coach.
void SetCoachProvider(CoachProvider provider);
// The process-wide coach, or null.
IQBCoach* CurrentCoach();

class CQBCoachManager {
 public:
  virtual ~CQBCoachManager() = default;

 protected:
  static void CoachBlankPage();
  static void CoachMessages(const int32_t* numbers, int32_t count);
};

}  // namespace QBCOACH
