#include "desk/bound_calls.hpp"

#include <gtest/gtest.h>

#include "vez_test/desk_fakes.hpp"

namespace vez::desk {
namespace {

using nlohmann::json;
using testing::DeskFixture;

TEST(BoundCalls, NamesReachTheirOperationsWithTheirArguments) {
  DeskFixture f;
  f.privileged.answer = std::string("start veznet service......31,with group: g");
  auto started = callBound(appCalls(), f.app, "StartVeznet", json{"g", "", "true", "1", "2"});
  ASSERT_TRUE(started.ok()) << started.message();
  EXPECT_EQ(*started, "31");
  EXPECT_EQ(f.privileged.commands.at(0).at(6), "-tcpports=1");

  EXPECT_EQ(*callBound(appCalls(), f.app, "StatusVeznet", json{"g"}), 0);
  EXPECT_TRUE(callBound(appCalls(), f.app, "ClearIP", json{"g"})->is_null());
  for (const json& lines : {json(60), json("60")}) {
    ASSERT_TRUE(callBound(appCalls(), f.app, "ShowLog", json{"g", lines}).ok()) << lines;
    EXPECT_EQ(f.runner.commands.back().at(2), "60");
  }
  f.dialogs.chosen = std::string("/x/y");
  EXPECT_EQ(*callBound(appCalls(), f.app, "OpenFileDialog",
                       json{"/x", "y", "t",
                            json::array({{{"DisplayName", "Pictures"}, {"Pattern", "*.png;*.jpg"}}})}),
            "/x/y");
  ASSERT_EQ(f.dialogs.requests.back().filters.size(), 1u);
  EXPECT_EQ(f.dialogs.requests.back().filters[0].pattern, "*.png;*.jpg");
}

TEST(BoundCalls, BadCallsAreErrorsAndRunNothing) {
  DeskFixture f;
  const std::pair<const char*, json> cases[] = {
      {"NoSuchCall", json::array()},   {"StartVeznet", json{"g"}},       {"StopVeznet", json{42}},
      {"ShowLog", json{"g", "sixty"}}, {"StatusVeznet", json::object()},
  };
  for (const auto& [name, args] : cases) {
    EXPECT_FALSE(callBound(appCalls(), f.app, name, args).ok()) << name << args;
  }
  EXPECT_TRUE(f.privileged.commands.empty());
  EXPECT_TRUE(f.runner.commands.empty());
}

}  // namespace
}  // namespace vez::desk
