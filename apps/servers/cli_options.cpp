/*
 * Parses a server's command line against a table of options and prints the same table as help.
 * parseOptions enters the defaults first and then walks the words from left to right, so a given
 * value replaces the default and a repeated option keeps its last value. Values stay text until a
 * role converts them, as parsePort does.
 */
#include "cli_options.hpp"

#include <fmt/format.h>

#include <charconv>

namespace vez::servers {

namespace {

const OptionSpec* findSpec(std::span<const OptionSpec> specs, const std::string& name) {
  for (const auto& spec : specs) {
    if (name == spec.name) return &spec;
  }
  return nullptr;
}

// "--name=value" → ("name", "value", true); "-name" → ("name", "", false).
bool splitWord(const std::string& word, std::string& name, std::string& value) {
  // One dash works like two: -listen and --listen give the same name.
  std::size_t dashes = word.rfind("--", 0) == 0 ? 2 : 1;
  std::string body = word.substr(dashes);
  // Only the first "=" splits, so "--a=b=c" gives the name a and the value "b=c".
  auto eq = body.find('=');
  name = body.substr(0, eq);
  if (eq == std::string::npos) return false;
  value = body.substr(eq + 1);
  return true;
}

}  // namespace

const std::string& ParsedOptions::get(const std::string& name) const {
  // The function returns a reference, so the answer for an absent option must outlive the call.
  static const std::string kEmpty;
  auto it = values.find(name);
  return it == values.end() ? kEmpty : it->second;
}

base::Result<ParsedOptions> parseOptions(const std::vector<std::string>& args,
                                         std::span<const OptionSpec> specs) {
  ParsedOptions parsed;
  for (const auto& spec : specs) {
    if (spec.defaultValue) parsed.values[spec.name] = spec.defaultValue;
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word.size() < 2 || word[0] != '-')
      return base::makeError(fmt::format("unexpected argument \"{}\"", word));
    std::string name;
    std::string value;
    bool inlineValue = splitWord(word, name, value);
    // Help needs no table entry and takes no value from the next word.
    if (name == "help" || name == "h") {
      parsed.help = true;
      continue;
    }
    const OptionSpec* spec = findSpec(specs, name);
    if (!spec) return base::makeError(fmt::format("unknown option \"{}\"", word));
    if (!inlineValue) {
      if (i + 1 >= args.size()) return base::makeError(fmt::format("option --{} needs a value", name));
      // The next word is taken whatever it looks like, even with a leading dash; "--name=" gives
      // an empty value and takes no word.
      value = args[++i];
    }
    parsed.values[name] = value;
  }
  return parsed;
}

std::string optionsHelp(const std::string& usage, std::span<const OptionSpec> specs) {
  std::string out = "usage: " + usage + "\n\noptions:\n";
  for (const auto& spec : specs) {
    std::string left = fmt::format("--{} {}", spec.name, spec.valueName);
    out += fmt::format("  {:<24} {}", left, spec.help);
    if (spec.defaultValue) out += fmt::format(" (default {})", spec.defaultValue);
    out += "\n";
  }
  out += fmt::format("  {:<24} {}\n", "--help", "show this text");
  return out;
}

base::Result<int> parsePort(const std::string& option, const std::string& text) {
  int port = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // Comparing end refuses trailing text such as "80x"; empty text already fails in from_chars, and
  // 0 is accepted.
  if (ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
    return base::makeError(fmt::format("--{} must be a port number 0..65535, got \"{}\"", option, text));
  }
  return port;
}

}  // namespace vez::servers
