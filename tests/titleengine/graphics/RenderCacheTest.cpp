// The render cache: keys, hits, warped and cloned results, solid boxes and trimming.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "titleengine/graphics/CGRenderCache.h"
#include "titleengine/graphics/StartupTables.h"

namespace {

ALPHA_COLOR_BOX Spread() {
  ALPHA_COLOR_BOX box{};
  CGColorBoxRenderer::SetPoint(&box, 0, 0, 0, 0, 0.0f);
  CGColorBoxRenderer::SetPoint(&box, 1, 255, 255, 255, 1.0f);
  box.spreadKind = 0;
  box.rotation = 270;
  return box;
}

class RenderCache : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Tables_Init(), 1);
    cache.Init();
  }
  void TearDown() override {
    cache.Destroy();
    Tables_Free();
  }
  CGRenderCache cache;
};

TEST_F(RenderCache, RequestsAreClearedRecordsWithNormalisedQuads) {
  const ALPHA_COLOR_BOX box = Spread();
  CGRenderRequest r;
  std::memset(&r, 0xAB, sizeof r);
  CGRenderCache::MakeBoxRequest(&box, 40, 10, 0, 0, 0, &r);
  EXPECT_EQ(r.kind, 0);
  EXPECT_EQ(r.opaque, 1);  // option bit 1 clear
  EXPECT_EQ(r.blackKey, 0);
  EXPECT_EQ(std::memcmp(r.key, reinterpret_cast<const uint8_t*>(&box) + 1, 174), 0);
  for (int i = 174; i < 256; ++i) EXPECT_EQ(r.key[i], 0) << i;
  EXPECT_EQ(r.reserved2, 0);
  EXPECT_EQ(r.source.x()[2], 40);
  EXPECT_EQ(r.source.y()[2], 10);
  EXPECT_EQ(r.source.v[4], 0);  // fields beyond the corners stay cleared
  CGRenderCache::MakeBoxRequest(&box, 40, 10, 0, 7, 3, &r);
  EXPECT_EQ(r.blackKey + r.opaque * 2 + r.invertAlpha * 4 + r.bevel * 8, 1 + 4 + 24);

  CGQuad q{}, n{};
  CGRenderCache::SetRectQuad(10.5, 3.2, 20, 3.2, 20, 8, 10.5, 8, &q);
  EXPECT_EQ(q.x()[0], 0.5);
  EXPECT_NEAR(q.y()[0], 0.2, 1e-12);
  q.v[12] = 9;
  CGRenderCache::CopyNormalisedQuad(&q, &n);
  EXPECT_EQ(n.v[12], 9);  // all 192 bytes copied
}

TEST_F(RenderCache, OneTextureServesManyTargets) {
  const ALPHA_COLOR_BOX box = Spread();
  CGRenderRequest r;
  CGRenderCache::MakeBoxRequest(&box, 40, 10, 0, 0, 0, &r);
  CGBitmap* same = cache.Render(&r, 1);
  ASSERT_TRUE(same);
  EXPECT_EQ(cache.EntryCount(), 1);
  EXPECT_EQ(same->width * 100 + same->height, 4010);
  EXPECT_EQ(same->GetPixel(0, 5) >> 24, 255u);  // opaque option
  EXPECT_LT(same->GetPixel(2, 5) & 0xFF, same->GetPixel(37, 5) & 0xFF);  // dark to light left to right
  EXPECT_EQ(std::memcmp(same->colorBox, r.key, 174), 0);

  // A turned target: a warped copy of the cached texture, no new entry.
  CGQuad turned{};
  CGRenderCache::SetRectQuad(10, 0, 50, 10, 40, 50, 0, 40, &turned);
  std::memcpy(r.target.v, turned.v, sizeof turned.v);
  CGBitmap* warped = cache.Render(&r, 1);
  ASSERT_TRUE(warped);
  EXPECT_EQ(cache.EntryCount(), 1);
  EXPECT_EQ(warped->width * 100 + warped->height, 5050);
  warped->Delete();

  // The same key with a bevel asks for another texture; keep 0 adds nothing.
  CGRenderRequest bevelled;
  CGRenderCache::MakeBoxRequest(&box, 40, 10, 0, 0, 3, &bevelled);
  CGBitmap* b = cache.Render(&bevelled, 0);
  ASSERT_TRUE(b);
  EXPECT_EQ(cache.EntryCount(), 1);
  EXPECT_NE(std::memcmp(b->pixels, same->pixels, static_cast<size_t>(same->byteSize)), 0);
  b->Delete();
  same->Delete();
}

TEST_F(RenderCache, SolidBoxesAreFlatAndNeverKept) {
  ALPHA_COLOR_BOX box{};
  CGColorBoxRenderer::SetPoint(&box, 0, 10, 20, 30, 0.0f);
  CGRenderRequest r;
  CGRenderCache::MakeBoxRequest(&box, 8, 6, 0, 7, 2, &r);
  CGRenderCache::SetRectQuad(0.5, 0, 9, 1, 8, 7.5, 0, 6, &r.target);
  CGBitmap* flat = cache.Render(&r, 1);
  ASSERT_TRUE(flat);
  EXPECT_EQ(cache.EntryCount(), 0);
  EXPECT_EQ(flat->width * 100 + flat->height, 908);
  EXPECT_EQ(flat->GetPixel(4, 4), 0x000A141Eu);  // fourth byte 0 whatever the options
  flat->Delete();
}

TEST_F(RenderCache, TrimsTheLeastRecentlyUsedBeforeTheNextRender) {
  ALPHA_COLOR_BOX box = Spread();
  // 1,600 × 1,000 × 4 bytes = 6.4 MB a texture: the fourth render finds 25.6 MB and trims.
  for (int i = 0; i < 4; ++i) {
    box.positions[1] = 1.0f - 0.1f * static_cast<float>(i);
    CGRenderRequest r;
    CGRenderCache::MakeBoxRequest(&box, 1600, 1000, 0, 0, 0, &r);
    CGBitmap* b = cache.Render(&r, 1);
    ASSERT_TRUE(b);
    b->Delete();
  }
  EXPECT_EQ(cache.EntryCount(), 4);
  CGRenderRequest r;
  box.positions[1] = 1.0f;  // the oldest texture: trimmed before the lookup, so made again
  CGRenderCache::MakeBoxRequest(&box, 1600, 1000, 0, 0, 0, &r);
  CGBitmap* b = cache.Render(&r, 1);
  ASSERT_TRUE(b);
  b->Delete();
  EXPECT_EQ(cache.EntryCount(), 4);
  EXPECT_LE(cache.TotalWeight() - 6400000, kRenderCacheLimit);
}

TEST_F(RenderCache, PictureSizesAreRememberedAndBounded) {
  int32_t w = 0, h = 0;
  cache.GetPictureSize("/nonexistent/a.png", &w, &h);
  EXPECT_EQ(w * 100 + h, 6464);
  for (int i = 0; i < 1100; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "p%d", i);
    cache.GetPictureSize(name, &w, &h);
  }
  cache.GetPictureSize("P5", &w, &h);  // case-insensitive
  EXPECT_EQ(w, 64);
}

}  // namespace
