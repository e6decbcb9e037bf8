/*
 * Checks that cancelling a context reaches its children and runs each callback once.
 */
#include "base/context.hpp"

#include <gtest/gtest.h>

namespace vez::base {
namespace {

TEST(Context, CancelReachesChildrenAndCallbacksOnce) {
  auto root = Context::root();
  auto child = root->child();
  int calls = 0;
  child->onCancel([&] { ++calls; });
  root->cancel();
  root->cancel();
  EXPECT_TRUE(child->cancelled());
  EXPECT_EQ(calls, 1);
  auto late = root->child();
  EXPECT_TRUE(late->cancelled());
  // This child starts out cancelled, so its callback runs during registration.
  late->onCancel([&] { ++calls; });
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace vez::base
