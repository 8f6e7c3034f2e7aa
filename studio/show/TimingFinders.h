// The finders of the show's end pass: which other action decides where an
// action's effect ends. They work on a snapshot of the effects' timing taken
// after the start pass (effect starts and ends do not change in the end pass).
#pragma once

#include <cstdint>
#include <vector>

class CQBActions;

namespace showtiming {

struct EffectTiming {
  bool present = false;  // the action has an effect
  bool keyed = false;
  bool hold = false;
  bool overlay = false;
  int32_t incoming = 0;
  int32_t outgoing = 0;
  int32_t keyedLayer = 0;
  int64_t start = 0;
  int64_t end = 0;
};

std::vector<EffectTiming> Snapshot(const CQBActions& actions);

// Each returns an action index, or -1.
// The first later action whose effect is keyed and comes in on `layer`.
int32_t FindNextKeyedOnLayer(const std::vector<EffectTiming>& t, int32_t i, int32_t layer);
// The latest earlier overlay that starts before i's effect ends and ends after it.
int32_t FindEarlierKeyedOverlap(const std::vector<EffectTiming>& t, int32_t i);
// The latest earlier non-keyed hold effect going out on `layer` (-1: any).
int32_t FindPreviousHold(const std::vector<EffectTiming>& t, int32_t i, int32_t layer);
// The latest earlier non-hold action (never the first) that spans the end of i's effect.
int32_t FindEarlierOverlap(const std::vector<EffectTiming>& t, int32_t i);
// Of the later hold actions that take over i's layer, the one ending earliest.
int32_t FindNextOnSameLayer(const std::vector<EffectTiming>& t, int32_t i);

}  // namespace showtiming
