/*
 * Keeps one process-wide speed in an atomic, so one thread may store it while another derives the
 * scroll delay.
 */
#include "studio/app/TeleprompterSpeed.h"

#include <atomic>
#include <cmath>

namespace Quelbrook {
namespace {

std::atomic<uint32_t> g_speed{10};

}  // namespace

void StoreTeleprompterSpeed(uint32_t speed) { g_speed.store(speed, std::memory_order_relaxed); }

uint32_t TeleprompterSpeed() { return g_speed.load(std::memory_order_relaxed); }

double TeleprompterSpeedToDelay() {
  // Converted before subtracting, because unsigned arithmetic would wrap for speeds above 21.
  const double speed = static_cast<double>(TeleprompterSpeed());
  return std::floor((21.0 - speed) * 1.5 + 14.0);
}

}  // namespace Quelbrook
