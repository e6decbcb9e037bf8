#include "updatetools/version.hpp"

#include <gtest/gtest.h>

namespace vez::updatetools {
namespace {

TEST(CompareStrVer, OrdersDottedDecimalTexts) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  const Case cases[] = {
      {"1.1.0", "1.1.0", 0},
      {"1.1", "1.1.0", 0},
      {" 1.2\n", "1.2", 0},
      {"1.10", "1.9", 1},
      {"1.1.1", "1.1.0", 1},
      {"1.0", "1.1", 2},
      {"2", "1.99.99", 1},
      {"01.2", "1.2", 0},
      {"1..2", "1.0.2", 0},
      {"1.x", "1.0", 0},
      {"-1", "0", 0},
      {"", "0.0", 0},
      {"", "0.0.1", 2},
      // Parts far beyond any integer type compare as numbers, without overflow.
      {"99999999999999999999999999.1", "1.1", 1},
      {"1.99999999999999999999999", "1.100000000000000000000000", 2},
      {"1.18446744073709551617", "1.18446744073709551616", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareStrVer(c.a, c.b), c.want) << '"' << c.a << "\" vs \"" << c.b << '"';
    EXPECT_EQ(compareStrVer(c.b, c.a), c.want == 0 ? 0 : 3 - c.want)
        << '"' << c.b << "\" vs \"" << c.a << '"';
  }
}

}  // namespace
}  // namespace vez::updatetools
