/*
 * Finds the coach through a provider function held in an atomic pointer and drops requests
 * silently while there is none.
 */
#include "studio/control/CoachManager.h"

#include <atomic>

namespace QBCOACH {
namespace {
std::atomic<CoachProvider> g_provider{nullptr};
}  // namespace

void SetCoachProvider(CoachProvider provider) { g_provider = provider; }

IQBCoach* CurrentCoach() {
  // Loaded once, so the pointer tested is the one called even if another thread unregisters it
  // meanwhile.
  const CoachProvider provider = g_provider.load();
  return provider ? provider() : nullptr;
}

void CQBCoachManager::CoachBlankPage() {
  if (IQBCoach* coach = CurrentCoach()) coach->ShowBlankPage();
}

void CQBCoachManager::CoachMessages(const int32_t* numbers, int32_t count) {
  IQBCoach* coach = CurrentCoach();
  if (!coach) return;
  for (int32_t i = 0; i < count; ++i) coach->ShowStandardMessage(numbers[i]);
}

}  // namespace QBCOACH
