/*
 * Runs argument lists through an option parser driven by a small table and compares the value,
 * default, help flag or failure that comes back. The port-number parser is checked apart from it.
 */
#include "cli_options.hpp"

#include <gtest/gtest.h>

#include <array>

namespace vez::servers {
namespace {

// The second option has a null default, so has() stays false for it until it is given.
constexpr std::array<OptionSpec, 2> kSpecs{{
    {"listen", "HOST:PORT", "0.0.0.0:6801", "address"},
    {"port-file", "FILE", nullptr, "port file"},
}};

TEST(CliOptions, ValuesDefaultsAndErrors) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::string listen;
    bool help;
  };
  const Case cases[] = {
      {{}, true, "0.0.0.0:6801", false},
      {{"--listen", "127.0.0.1:0"}, true, "127.0.0.1:0", false},
      {{"-listen=127.0.0.1:7"}, true, "127.0.0.1:7", false},
      {{"--help"}, true, "0.0.0.0:6801", true},
      {{"--listen"}, false, "", false},
      {{"--bogus", "1"}, false, "", false},
      {{"stray"}, false, "", false},
  };
  for (const auto& c : cases) {
    auto parsed = parseOptions(c.args, kSpecs);
    ASSERT_EQ(parsed.ok(), c.ok) << (c.args.empty() ? "" : c.args[0]);
    // A failed parse has no options to read, so those rows leave listen empty.
    if (!c.ok) continue;
    EXPECT_EQ(parsed->get("listen"), c.listen);
    EXPECT_EQ(parsed->help, c.help);
    EXPECT_FALSE(parsed->has("port-file"));
  }
}

TEST(CliOptions, PortRange) {
  EXPECT_EQ(*parsePort("port", "6801"), 6801);
  EXPECT_EQ(*parsePort("port", "0"), 0);
  // 65536 is one past the 16-bit range, and 80x must fail as a whole, not be read as 80.
  for (const char* bad : {"", "-1", "65536", "80x", "http"}) EXPECT_FALSE(parsePort("port", bad)) << bad;
}

}  // namespace
}  // namespace vez::servers
