/*
 * A small command-line option parser. Options are registered first with a kind and a default;
 * parse() then walks the words, and parseOne() handles one option per call, moving the shared
 * index past what it used. setValue() checks each value and stores it as normalized text, which
 * the getters read back. Parsing stops at the first plain word or after "--", and the remaining
 * words go to rest_.
 */
#include "config/flag_set.hpp"

#include <charconv>

namespace vez::config {

// Only these exact spellings count: "yes" or "tRUE" gives nullopt, which callers can tell apart
// from a valid false.
std::optional<bool> parseBoolText(const std::string& text) {
  static const char* const kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* const kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* t : kTrue) {
    if (text == t) return true;
  }
  for (const char* f : kFalse) {
    if (text == f) return false;
  }
  return std::nullopt;
}

namespace {

// Integer text with an optional sign and base prefix (0x, 0o, 0b, or a
// leading 0 for octal); "_" may separate digits after a prefix.
base::Result<std::int64_t> parseInt64(const std::string& text) {
  std::string digits = text;
  bool negative = false;
  // The sign is taken off first so that a base prefix may follow it, as in "-0x10", and so that
  // the digits can be read as unsigned.
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.erase(0, 1);
  }
  int base = 10;
  if (digits.size() > 1 && digits[0] == '0') {
    // Setting bit 0x20 lowercases a letter and leaves digits unchanged. "0X1F" is read as 1F in
    // base 16 (31), "017" as 17 in base 8 (15). A lone "0" skips this branch and stays decimal.
    char p = static_cast<char>(digits[1] | 0x20);
    base = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 8;
    digits.erase(0, (p == 'x' || p == 'o' || p == 'b') ? 2 : 1);
    // Separators are removed only after a prefix: "0x1_000" is 4096, but "1_000" fails below
    // because from_chars stops at the "_".
    std::erase(digits, '_');
  }
  // Reached by an empty text, a bare sign and a bare prefix such as "0x".
  if (digits.empty()) return base::makeError("parse error");
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (ec == std::errc::invalid_argument || end != digits.data() + digits.size()) {
    return base::makeError("parse error");
  }
  constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(INT64_MAX);
  // A negative number may be one larger in magnitude, which admits -9223372036854775808.
  if (ec == std::errc::result_out_of_range || magnitude > kMaxPositive + (negative ? 1 : 0)) {
    return base::makeError("value out of range");
  }
  // Negating in unsigned arithmetic wraps instead of overflowing, so a magnitude of 2^63 becomes
  // INT64_MIN.
  if (negative) return static_cast<std::int64_t>(0 - magnitude);
  return static_cast<std::int64_t>(magnitude);
}

}  // namespace

void FlagSet::addText(const std::string& name, std::string defaultValue, std::string usage) {
  // emplace() keeps an existing entry, so registering a name a second time changes nothing.
  flags_.emplace(name, Flag{Kind::kText, std::move(defaultValue), std::move(usage)});
}

void FlagSet::addInt64(const std::string& name, std::int64_t defaultValue, std::string usage) {
  flags_.emplace(name, Flag{Kind::kInt64, std::to_string(defaultValue), std::move(usage)});
}

void FlagSet::addSwitch(const std::string& name, bool defaultValue, std::string usage) {
  flags_.emplace(name, Flag{Kind::kSwitch, defaultValue ? "true" : "false", std::move(usage)});
}

// Values set before an error or a help request stay set, while rest_ is then empty. Nothing resets
// the options to their defaults between calls, and a repeated option keeps its last value.
FlagSet::ParseResult FlagSet::parse(const std::vector<std::string>& args) {
  rest_.clear();
  std::size_t index = 0;
  while (index < args.size()) {
    std::string error;
    Step step = parseOne(args, index, error);
    if (step == Step::kNext) continue;
    if (step == Step::kHelp) return {Outcome::kHelp, {}};
    if (step == Step::kError) return {Outcome::kError, error};
    break;
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(std::min(index, args.size())), args.end());
  return {};
}

FlagSet::Step FlagSet::parseOne(const std::vector<std::string>& args, std::size_t& index,
                                std::string& error) {
  const std::string& word = args[index];
  // A lone "-" counts as a plain word. The index does not move, so the word that stops parsing is
  // the first one in rest_.
  if (word.size() < 2 || word[0] != '-') return Step::kStop;
  std::size_t dashes = 1;
  if (word[1] == '-') {
    dashes = 2;
    if (word.size() == 2) {  // "--": end of options, consumed
      ++index;
      return Step::kStop;
    }
  }
  std::string name = word.substr(dashes);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    error = "bad flag syntax: " + word;
    return Step::kError;
  }
  ++index;
  std::optional<std::string> value;
  if (auto eq = name.find('='); eq != std::string::npos) {
    // The split is at the first "=", so "-gn=a=b" gives "a=b". "-gn=" gives an empty value that is
    // still present, so no further word is consumed.
    value = name.substr(eq + 1);
    name.resize(eq);
  }
  auto it = flags_.find(name);
  if (it == flags_.end()) {
    // Checked after the lookup, so a registered option called "h" or "help" takes precedence.
    if (name == "help" || name == "h") return Step::kHelp;
    error = "flag provided but not defined: -" + name;
    return Step::kError;
  }
  Flag& flag = it->second;
  // A switch never takes the next word: in "-x false" the switch x turns on and "false" ends the
  // options. Turning it off needs "-x=false".
  if (flag.kind == Kind::kSwitch) return setValue(name, flag, value.value_or("true"), error);
  if (!value) {
    if (index >= args.size()) {
      error = "flag needs an argument: -" + name;
      return Step::kError;
    }
    // The next word is taken whatever it looks like, even with a leading dash.
    value = args[index++];
  }
  return setValue(name, flag, *value, error);
}

FlagSet::Step FlagSet::setValue(const std::string& name, Flag& flag, const std::string& value,
                                std::string& error) {
  if (flag.kind == Kind::kSwitch) {
    auto b = parseBoolText(value);
    if (!b) {
      error = "invalid boolean value \"" + value + "\" for -" + name + ": parse error";
      return Step::kError;
    }
    flag.value = *b ? "true" : "false";
  } else if (flag.kind == Kind::kInt64) {
    auto n = parseInt64(value);
    if (!n) {
      error = "invalid value \"" + value + "\" for flag -" + name + ": " + n.message();
      return Step::kError;
    }
    // Stored in decimal whatever the input base, so "0x10" reads back as "16".
    flag.value = std::to_string(*n);
  } else {
    flag.value = value;
  }
  return Step::kNext;
}

std::string FlagSet::text(const std::string& name) const {
  auto it = flags_.find(name);
  // An unknown name and an empty value look the same to the caller.
  return it == flags_.end() ? std::string() : it->second.value;
}

std::int64_t FlagSet::int64(const std::string& name) const {
  auto it = flags_.find(name);
  if (it == flags_.end()) return 0;
  auto n = parseInt64(it->second.value);
  return n ? *n : 0;
}

// Comparing with "true" is enough because setValue() has already turned "1", "t" and the like into
// that word.
bool FlagSet::on(const std::string& name) const { return text(name) == "true"; }

}  // namespace vez::config
