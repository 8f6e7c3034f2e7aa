/*
 * Each function takes its callback out of the engine state once per call, so the one tested is the
 * one called.
 */
#include "titleengine/graphics/HostCallbacks.h"

#include "titleengine/graphics/EngineState.h"

void Host_NotifyHorzScrollPos(double position) {
  if (auto fn = Engine_State().horzScrollPos) fn(position);
}

void Host_NotifyVertScrollPos(double position) {
  if (auto fn = Engine_State().vertScrollPos) fn(position);
}

void Host_NotifyScrollBarEnable(int horizontal, int vertical) {
  if (auto fn = Engine_State().scrollBarEnable) fn(horizontal, vertical);
}
