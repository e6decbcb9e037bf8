/*
 * Runs argument lists through a FlagSet that knows one text option, one 64-bit integer and one
 * switch. Each table row becomes one test: it parses its words, compares outcome and error text,
 * and then, if the parse succeeded, compares the values and the words left over. A separate test
 * fixes the spellings that parseBoolText takes for true and false.
 */
#include "config/flag_set.hpp"

#include <gtest/gtest.h>

namespace vez::config {
namespace {

struct FlagCase {
  const char* name;
  std::vector<std::string> args;
  FlagSet::Outcome outcome;
  std::string error;
  // These defaults equal the ones registered in the test body, so a row lists its values just as
  // far as the last one that differs. Rows are filled by position, so a new field belongs at the
  // end.
  std::string gn = "";
  std::int64_t al = 0;
  bool d = false;
  std::vector<std::string> rest = {};
};

using O = FlagSet::Outcome;

class FlagSetTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(FlagSetTest, Parses) {
  const auto& c = GetParam();
  FlagSet flags;
  flags.addText("gn", "", "-gn xxxx");
  flags.addInt64("al", 0, "-al n");
  flags.addSwitch("d", false, "-d");
  auto result = flags.parse(c.args);
  EXPECT_EQ(result.outcome, c.outcome);
  EXPECT_EQ(result.error, c.error);
  // After help or an error the option values are not compared, so callers get no promise about
  // options read before the failure.
  if (c.outcome != O::kParsed) return;
  EXPECT_EQ(flags.text("gn"), c.gn);
  EXPECT_EQ(flags.int64("al"), c.al);
  EXPECT_EQ(flags.on("d"), c.d);
  EXPECT_EQ(flags.rest(), c.rest);
}

// Parsing stops at the first word that is not an option. In "-d true -gn g" the switch takes no
// value from the next word, so "true" ends the parse, gn stays empty and three words are left.
// "--" also stops it but is dropped, while a lone "-" stays in the rest. 9223372036854775808 is
// one above the largest int64.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlagSetTest,
    ::testing::Values(
        FlagCase{"Empty", {}, O::kParsed, ""},
        FlagCase{"OneEmptyWord", {""}, O::kParsed, "", "", 0, false, {""}},
        FlagCase{"NextWord", {"-gn", "home"}, O::kParsed, "", "home"},
        FlagCase{"EqualsAndTwoDashes", {"--gn=a=b", "-al=7"}, O::kParsed, "", "a=b", 7},
        FlagCase{"ValueMayStartWithDash", {"-gn", "-x"}, O::kParsed, "", "-x"},
        FlagCase{"SwitchAlone", {"-d", "-gn", "g"}, O::kParsed, "", "g", 0, true},
        FlagCase{"SwitchWithFalse", {"-d=false"}, O::kParsed, "", "", 0, false},
        FlagCase{"SwitchNeverTakesNextWord",
                 {"-d", "true", "-gn", "g"},
                 O::kParsed,
                 "",
                 "",
                 0,
                 true,
                 {"true", "-gn", "g"}},
        FlagCase{
            "StopsAtNonOption", {"home", "-gn", "g"}, O::kParsed, "", "", 0, false, {"home", "-gn", "g"}},
        FlagCase{"DoubleDashConsumed", {"--", "-gn", "g"}, O::kParsed, "", "", 0, false, {"-gn", "g"}},
        FlagCase{"LoneDashStops", {"-", "-d"}, O::kParsed, "", "", 0, false, {"-", "-d"}},
        FlagCase{"HexAndNegative", {"-al", "0x10"}, O::kParsed, "", "", 16},
        FlagCase{"Negative", {"-al=-3"}, O::kParsed, "", "", -3},
        FlagCase{"Unknown", {"-x"}, O::kError, "flag provided but not defined: -x"},
        FlagCase{"MissingValue", {"-gn"}, O::kError, "flag needs an argument: -gn"},
        FlagCase{"BadInt", {"-al", "abc"}, O::kError, "invalid value \"abc\" for flag -al: parse error"},
        FlagCase{"IntOutOfRange",
                 {"-al=9223372036854775808"},
                 O::kError,
                 "invalid value \"9223372036854775808\" for flag -al: value out of range"},
        FlagCase{"BadBool", {"-d=yes"}, O::kError, "invalid boolean value \"yes\" for -d: parse error"},
        FlagCase{"TripleDash", {"---d"}, O::kError, "bad flag syntax: ---d"},
        FlagCase{"EqualsOnly", {"-=x"}, O::kError, "bad flag syntax: -=x"},
        FlagCase{"Help", {"-h"}, O::kHelp, ""}, FlagCase{"LongHelp", {"--help"}, O::kHelp, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The result is three-way: true, false, or nullopt for text that is no boolean. Nothing is trimmed
// or case-folded, so " true" and "tRUE" are refused.
TEST(ParseBoolText, AcceptsOnlyTheTwelveForms) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(parseBoolText(t), true) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(parseBoolText(f), false) << f;
  for (const char* bad : {"", "yes", "tRUE", "2", " true"})
    EXPECT_EQ(parseBoolText(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace vez::config
