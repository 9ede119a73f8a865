#include "lumet/singleton.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

class Thing : public lumet::Singleton<Thing> {};

TEST(SingletonTest, RecordsTheLiveInstance) {
  EXPECT_EQ(Thing::Instance(), nullptr);
  std::optional<Thing> first;
  first.emplace();
  EXPECT_EQ(Thing::Instance(), &*first);
  {
    Thing second;
    EXPECT_EQ(Thing::Instance(), &second);
    // An older instance going does not clear the newer one.
    first.reset();
    EXPECT_EQ(Thing::Instance(), &second);
  }
  EXPECT_EQ(Thing::Instance(), nullptr);
}

}  // namespace
