// CGTimerWindow: a hidden window of class "EBTTMW" whose timer 1001 calls
// back into the engine from the owning thread's message loop. Lives from
// Create to Destroy (Delete also frees the record).
#pragma once

#include <cstdint>

#include "platform/win32/Window.h"

using TimerCallback = void (*)(void* context);

struct CGTimerWindow {
  static constexpr uintptr_t kTimerId = 1001;

  int32_t active = 0;
  TimerCallback callback = nullptr;
  HWND window = nullptr;
  void* context = nullptr;
  int32_t reserved = 0;

  void Create(TimerCallback callback, void* context);
  void Start(uint32_t periodMs);
  void Stop();
  void Destroy();
  void Delete();
  static void GetSystemTime(uint32_t* high, uint32_t* low);
};
