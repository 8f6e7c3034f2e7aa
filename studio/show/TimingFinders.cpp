/*
 * Copies the timing of the actions' effects into a plain vector and answers questions about it by
 * linear scans. Snapshot has to run first; the finders then work on the vector alone and do not
 * touch the actions. Entry n stands for action n, so an index found in the vector is also an
 * action index. The finders that read the entry at i need i to be a valid index.
 */
#include "studio/show/TimingFinders.h"

#include "studio/show/Action.h"
#include "studio/show/Actions.h"

namespace showtiming {

std::vector<EffectTiming> Snapshot(const CQBActions& actions) {
  // An action without an effect keeps its place as an entry with present false, which the finders
  // pass over.
  std::vector<EffectTiming> timing(static_cast<size_t>(std::max(0, actions.Count())));
  for (int32_t i = 0; i < actions.Count(); ++i) {
    const CQBEffect* e = actions.GetAction(i)->Effect();
    if (!e) continue;
    EffectTiming& t = timing[static_cast<size_t>(i)];
    t.present = true;
    t.keyed = e->IsKeyed();
    t.hold = e->IsHoldEffect();
    t.overlay = (e->Flags() & kEffectOverlay) != 0;
    t.incoming = e->IncomingLayer();
    t.outgoing = e->OutgoingLayer();
    if (t.keyed) e->GetKeyedLayer(&t.keyedLayer);
    t.start = e->StartTime();
    t.end = e->EndTime();
  }
  return timing;
}

int32_t FindNextKeyedOnLayer(const std::vector<EffectTiming>& t, int32_t i, int32_t layer) {
  for (size_t j = static_cast<size_t>(i) + 1; j < t.size(); ++j) {
    if (t[j].present && t[j].keyed && t[j].incoming == layer) return static_cast<int32_t>(j);
  }
  return -1;
}

int32_t FindEarlierKeyedOverlap(const std::vector<EffectTiming>& t, int32_t i) {
  const int64_t end = t[static_cast<size_t>(i)].end;
  for (int32_t j = i - 1; j >= 0; --j) {
    const EffectTiming& n = t[static_cast<size_t>(j)];
    // Both comparisons are strict: for an end of 100, an overlay from 50 to 150 matches, but one
    // that starts or ends at 100 does not. The overlay flag is what counts here, not keyed.
    if (n.present && n.overlay && n.start < end && n.end > end) return j;
  }
  return -1;
}

int32_t FindPreviousHold(const std::vector<EffectTiming>& t, int32_t i, int32_t layer) {
  // Scanning backwards makes the first hit the latest one.
  for (int32_t j = i - 1; j >= 0; --j) {
    const EffectTiming& n = t[static_cast<size_t>(j)];
    if (n.present && !n.keyed && n.hold && (layer == -1 || n.outgoing == layer)) return j;
  }
  return -1;
}

int32_t FindEarlierOverlap(const std::vector<EffectTiming>& t, int32_t i) {
  const int64_t end = t[static_cast<size_t>(i)].end;
  for (int32_t j = i - 1; j >= 1; --j) {
    const EffectTiming& n = t[static_cast<size_t>(j)];
    if (n.present && !n.hold && n.start < end && n.end > end) return j;
  }
  return -1;
}

namespace {

// Whether candidate n takes over the layer of action a's effect.
bool TakesOver(const EffectTiming& a, const EffectTiming& n) {
  // A candidate that starts exactly at a's end counts as after it. Where layers are compared, a
  // candidate after a is matched with the layer a goes out on, and one that starts sooner with the
  // layer a comes in on.
  const bool after = n.start >= a.end;
  if (n.keyed) return after ? n.incoming == a.outgoing : n.outgoing == a.incoming;
  if (!a.keyed) return true;  // a plain candidate counts as layer 1 against layer 1
  // A plain candidate after a keyed effect is judged by its outgoing layer when keyedLayer is 1,
  // otherwise by its incoming one.
  if (after) return a.outgoing == (a.keyedLayer == 1 ? n.outgoing : n.incoming);
  return n.outgoing == a.incoming;
}

}  // namespace

int32_t FindNextOnSameLayer(const std::vector<EffectTiming>& t, int32_t i) {
  const EffectTiming& a = t[static_cast<size_t>(i)];
  int32_t found = -1;
  for (size_t j = static_cast<size_t>(i) + 1; j < t.size(); ++j) {
    const EffectTiming& n = t[j];
    if (!n.present || !n.hold || !TakesOver(a, n)) continue;
    // The strict comparison keeps the lower index when two candidates end together: with ends of
    // 300, 200 and 200, the second is returned.
    if (found < 0 || n.end < t[static_cast<size_t>(found)].end) found = static_cast<int32_t>(j);
  }
  return found;
}

}  // namespace showtiming
