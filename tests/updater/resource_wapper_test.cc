// The updater's image cache: program pictures by id, cut-out copies, and
// what a failed load or a repeated name leaves.
#include <gtest/gtest.h>

#include "updater/program_module.h"
#include "updater/resource_wapper.h"
#include "updater/skin/resource_module.h"

namespace {

// GetImage loads a program picture on its first request and caches it. FindImage only looks in the
// cache, under the id written as decimal text. A failed load stores nothing, so both calls return
// null afterwards.
TEST(ResourceWapperTest, LoadsProgramPicturesOnceAndStoresNothingForAFailedLoad) {
  korvel::ResourceWapper cache;
  Bitmap* background = cache.GetImage(korvel::kBackgroundPng);
  ASSERT_NE(background, nullptr);
  EXPECT_EQ(background->width, 280);
  EXPECT_EQ(background->height, 160);
  // A second request for the same id must return the same pointer, so the picture is loaded only
  // once.
  EXPECT_EQ(cache.GetImage(korvel::kBackgroundPng), background);
  EXPECT_EQ(cache.FindImage("139"), background);
  const Bitmap* strip = cache.GetImage(korvel::kWrenchAnimationPng);
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(strip->width, 960);
  EXPECT_EQ(strip->height, 40);
  const Bitmap* bar = cache.GetImage(korvel::kProgressBarPng);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->width, 240);
  EXPECT_EQ(bar->height, 10);
  // Opaque pictures stay opaque; the strip has transparent corners.
  EXPECT_EQ(background->At(5, 5) >> 24, 0xFFu);
  EXPECT_EQ(strip->At(0, 0) >> 24, 0u);

  // An id the program has no picture for gives null and leaves no entry under its text.
  EXPECT_EQ(cache.GetImage(999), nullptr);
  EXPECT_EQ(cache.FindImage("999"), nullptr);
  // Another module: its own pictures, a broken one fails.
  ResourceModule other;
  other.AddPng(7, {0x89, 'P', 'N', 'G'});
  // With a module given, the picture is looked up there; data that cannot be decoded makes
  // GetImage return null instead of an empty bitmap.
  EXPECT_EQ(cache.GetImage(7, &other), nullptr);
  EXPECT_EQ(cache.FindImage("7"), nullptr);
}

// AddSubImage takes left, top, right and bottom edges, with right and bottom exclusive. Here
// columns 2 to 5 and rows 1 to 3 give a 4 by 3 copy.
TEST(ResourceWapperTest, SubImagesAreOneToOneCopiesAndTheFirstOfANameStays) {
  Bitmap source(8, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) source.At(x, y) = 0x80000000u | (x << 8) | y;
  }
  korvel::ResourceWapper cache;
  Bitmap* part = cache.AddSubImage("part", &source, 2, 1, 6, 4);
  ASSERT_NE(part, nullptr);
  ASSERT_EQ(part->width, 4);
  ASSERT_EQ(part->height, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) EXPECT_EQ(part->At(x, y), source.At(2 + x, 1 + y));
  }
  // A repeated name returns the first copy and ignores the new rectangle, so the width stays 4.
  EXPECT_EQ(cache.AddSubImage("part", &source, 0, 0, 1, 1), part);
  EXPECT_EQ(cache.FindImage("part")->width, 4);
  // Beyond the source: transparent.
  Bitmap* edge = cache.AddSubImage("edge", &source, 6, 2, 10, 6);
  ASSERT_NE(edge, nullptr);
  EXPECT_EQ(edge->At(1, 1), source.At(7, 3));
  EXPECT_EQ(edge->At(3, 3), 0u);
  // A zero-height rectangle (top 3, bottom 3) and a null source both return null and store nothing
  // under the name.
  EXPECT_EQ(cache.AddSubImage("empty", &source, 3, 3, 3, 5), nullptr);
  EXPECT_EQ(cache.AddSubImage("none", nullptr, 0, 0, 2, 2), nullptr);
  EXPECT_EQ(cache.FindImage("empty"), nullptr);
}

}  // namespace
