// Conventional option parser: "-name value", "-name=value", one or two
// leading dashes; a switch is given alone or as "-name=true/false", never with
// a separate word; parsing stops at the first word that is not an option (a
// lone "--" is consumed and stops it too). Nothing is printed here: the caller
// shows the error line and ends the process (status 2, or 0 for help).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace vez::config {

// Strict boolean texts: 1 t T TRUE true True / 0 f F FALSE false False.
std::optional<bool> parseBoolText(const std::string& text);

class FlagSet {
 public:
  enum class Kind { kText, kInt64, kSwitch };

  // Registering a name twice replaces nothing: the first registration stays.
  void addText(const std::string& name, std::string defaultValue, std::string usage);
  void addInt64(const std::string& name, std::int64_t defaultValue, std::string usage);
  void addSwitch(const std::string& name, bool defaultValue, std::string usage);

  enum class Outcome { kParsed, kHelp, kError };
  struct ParseResult {
    Outcome outcome = Outcome::kParsed;
    std::string error;  // for kError: the line to show, e.g. "flag provided but not defined: -x"
  };
  ParseResult parse(const std::vector<std::string>& args);

  std::string text(const std::string& name) const;
  std::int64_t int64(const std::string& name) const;
  bool on(const std::string& name) const;
  // Words after the options.
  const std::vector<std::string>& rest() const { return rest_; }

 private:
  struct Flag {
    Kind kind = Kind::kText;
    std::string value;  // canonical text of the current value
    std::string usage;  // kept with the option; never printed
  };
  enum class Step { kNext, kStop, kHelp, kError };
  Step parseOne(const std::vector<std::string>& args, std::size_t& index, std::string& error);
  Step setValue(const std::string& name, Flag& flag, const std::string& value, std::string& error);

  std::map<std::string, Flag> flags_;
  std::vector<std::string> rest_;
};

}  // namespace vez::config
