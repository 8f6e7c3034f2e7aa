// The takes list: records collected from the streams of take descriptors,
// sorted, merged and checked for gaps.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "studio/show/TakeList.h"
#include "tests/studio/show/ShowTestSupport.h"

using namespace showtest;

namespace {

// Feeds take records through the two steps that make a takes list and compares the spans that come
// out. CollectStreamTakes gathers the records of a descriptor's streams into one set;
// BuildTakeList then sorts and joins them into a target set and reports whether the total length
// is left uncovered anywhere. Put and Takes write and read the indexed "Take" records on both
// sides. Times are in units of which this constant holds one second's worth.
constexpr int64_t kSecond = 10000000;

void Put(IQBPropertySet* set, uint32_t index, int64_t first, int64_t last) {
  QBTakeListRecord take{static_cast<int32_t>(index), 0, first, last, 0, 0};
  Write(set, "Take", QBATOM_DATA, take, index);
}

// Reading stops at the first index without a record, so the list must be numbered from 0 without
// holes to be seen whole.
std::vector<std::pair<int64_t, int64_t>> Takes(IQBPropertySet* set) {
  std::vector<std::pair<int64_t, int64_t>> out;
  for (uint32_t i = 0;; ++i) {
    Raw raw = Read(set, "Take", i);
    if (raw.type == 0) break;
    QBTakeListRecord take{};
    EXPECT_EQ(raw.bytes.size(), sizeof(take));
    std::memcpy(&take, raw.bytes.data(), sizeof(take));
    out.emplace_back(take.firstStart, take.lastStart);
  }
  return out;
}

TEST(TakeList, MergesSortsAndFindsGaps) {
  using Spans = std::vector<std::pair<int64_t, int64_t>>;
  // In the first case the takes 3-8 s and 0-5 s are sorted and overlap, giving 0-8 s; the total is
  // 20 s, so the uncovered end sets gaps to 1. In the third the take from 0 to 0 has no length and
  // is dropped, which leaves the first second uncovered.
  struct Case {
    Spans in;
    int64_t total;
    Spans out;
    int32_t gaps;
  } cases[] = {
      {{{3 * kSecond, 8 * kSecond}, {0, 5 * kSecond}}, 20 * kSecond, {{0, 8 * kSecond}}, 1},
      {{{0, 8 * kSecond}, {2 * kSecond, 4 * kSecond}}, 8 * kSecond, {{0, 8 * kSecond}}, 0},
      {{{0, 0}, {kSecond, 2 * kSecond}}, 2 * kSecond, {{kSecond, 2 * kSecond}}, 1},
      // Touching takes join; a later one after a gap stays apart.
      {{{0, 2 * kSecond}, {2 * kSecond, 3 * kSecond}, {5 * kSecond, 6 * kSecond}}, 6 * kSecond,
       {{0, 3 * kSecond}, {5 * kSecond, 6 * kSecond}}, 1},
      // One take within a sixth of a second of both ends: no gaps; 0.2 s late: gaps.
      {{{1500000, 10 * kSecond - 1000000}}, 10 * kSecond, {{1500000, 10 * kSecond - 1000000}}, 0},
      {{{2000000, 10 * kSecond}}, 10 * kSecond, {{2000000, 10 * kSecond}}, 1},
      {{}, 10 * kSecond, {}, 1},
  };
  for (const Case& c : cases) {
    Set collector, target;
    for (uint32_t i = 0; i < c.in.size(); ++i) Put(collector.get(), i, c.in[i].first, c.in[i].second);
    Put(target.get(), 0, 99, 99);  // an old list is replaced
    // Neither expected answer is -1, so a call that leaves the value unwritten fails the check.
    int32_t gaps = -1;
    ASSERT_EQ(BuildTakeList(collector.get(), target.get(), c.total, &gaps), 0);
    EXPECT_EQ(Takes(target.get()), c.out) << c.in.size();
    EXPECT_EQ(gaps, c.gaps) << c.in.size();
  }
}

TEST(TakeList, CollectsEveryStreamsTakesAtTheirExactLength) {
  Set descriptor, video, audio, collector;
  Put(video.get(), 0, 0, kSecond);
  Put(video.get(), 1, 2 * kSecond, 3 * kSecond);
  Put(audio.get(), 0, kSecond, 2 * kSecond);
  // A damaged record (41 bytes) is not taken.
  uint8_t longer[41] = {};
  ASSERT_EQ(audio->SetProp(QBATOM_DATA, 1, A("Take"), longer, sizeof(longer)), 0);
  // A property set is stored by passing the address of the pointer and the pointer's size, hence
  // the plain pointer variables.
  IQBPropertySet* v = video.get();
  IQBPropertySet* a = audio.get();
  ASSERT_EQ(descriptor->SetProp(QBATOM_PROPERTYSET, 0, A("StreamProperty"), &v, sizeof(v)), 0);
  ASSERT_EQ(descriptor->SetProp(QBATOM_PROPERTYSET, 1, A("StreamProperty"), &a, sizeof(a)), 0);
  ASSERT_EQ(CollectStreamTakes(descriptor.get(), collector.get()), 0);
  // Collecting keeps stream order, video's two takes and then audio's one; sorting is left to
  // BuildTakeList.
  EXPECT_EQ(Takes(collector.get()),
            (std::vector<std::pair<int64_t, int64_t>>{{0, kSecond}, {2 * kSecond, 3 * kSecond}, {kSecond, 2 * kSecond}}));
  Set target;
  int32_t gaps = 0;
  ASSERT_EQ(BuildTakeList(collector.get(), target.get(), 3 * kSecond, &gaps), 0);
  // The audio take from 1 to 2 s fills the hole between the two video takes, so the three join
  // into one span over the whole 3 s.
  EXPECT_EQ(Takes(target.get()), (std::vector<std::pair<int64_t, int64_t>>{{0, 3 * kSecond}}));
  EXPECT_EQ(gaps, 0);
}

}  // namespace
