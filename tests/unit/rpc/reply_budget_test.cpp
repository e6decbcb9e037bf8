// The per-caller budget of slice replies held by gRPC: calls beyond it wait
// in order and start as places are released, without holding others up.
#include "rpc/reply_budget.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vez::rpc {
namespace {

TEST(ReplyBudget, CallsBeyondTheBudgetWaitInOrderForAReleasedPlace) {
  ReplyBudget budget(2);
  std::vector<std::string> started;
  auto call = [&](const std::string& caller, const std::string& name) {
    budget.admit(caller, [&started, name] { started.push_back(name); });
  };
  call("10.0.0.2", "a1");
  call("10.0.0.2", "a2");
  call("10.0.0.2", "a3");
  call("10.0.0.2", "a4");
  call("10.0.0.3", "b1");  // another caller has its own budget
  EXPECT_EQ(started, (std::vector<std::string>{"a1", "a2", "b1"}));
  EXPECT_EQ(budget.admitted("10.0.0.2"), 2u);

  budget.release("10.0.0.2");  // a1's reply sent: a3 takes its place
  EXPECT_EQ(started.back(), "a3");
  EXPECT_EQ(budget.admitted("10.0.0.2"), 2u);
  budget.release("10.0.0.3");
  EXPECT_EQ(budget.admitted("10.0.0.3"), 0u);
  budget.release("10.0.0.2");
  EXPECT_EQ(started.back(), "a4");
  budget.release("10.0.0.2");
  budget.release("10.0.0.2");
  EXPECT_EQ(budget.admitted("10.0.0.2"), 0u);
  EXPECT_EQ(started.size(), 5u);

  // A release nobody owes changes nothing; the budget is whole again.
  budget.release("10.0.0.9");
  budget.release("10.0.0.2");
  call("10.0.0.2", "a5");
  call("10.0.0.2", "a6");
  EXPECT_EQ(started.back(), "a6");
}

// A start that releases at once (a call answered without a reply) lets the
// next waiting call in on the same thread, without deadlock.
TEST(ReplyBudget, AStartThatReleasesAtOnceLetsTheNextIn) {
  ReplyBudget budget(1);
  int started = 0;
  budget.admit("c", [&] { ++started; });  // holds the only place
  for (int i = 0; i < 3; ++i) {
    budget.admit("c", [&] {
      ++started;
      budget.release("c");
    });
  }
  EXPECT_EQ(started, 1);
  budget.release("c");
  EXPECT_EQ(started, 4);
  EXPECT_EQ(budget.admitted("c"), 0u);
}

}  // namespace
}  // namespace vez::rpc
