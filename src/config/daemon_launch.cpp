/*
 * Moves the group name from the daemon's arguments into its environment, and reads the raw form
 * back on the daemon's side. The option parser and the scanner can read the same words
 * differently, so each one's value travels in its own variable. The words are filtered in one walk
 * that follows first the parser's rules, then the scanner's.
 */
#include "config/daemon_launch.hpp"

#include "config/flag_set.hpp"
#include "config/prepare.hpp"

namespace vez::config {

namespace {

constexpr const char* kGroupTag = "-gn";

bool startsWith(const std::string& word, const std::string& head) { return word.rfind(head, 0) == 0; }

// Walks the words as the option parser does (an option that takes a value
// keeps its next word), then, after the options, as the scanner does.
std::vector<std::string> withoutGroupWords(const std::vector<std::string>& args, const FlagSet& flags) {
  std::vector<std::string> out;
  bool options = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    const bool hasNext = i + 1 < args.size();
    if (options && word == "--") options = false;
    if (options && word.size() >= 2 && word[0] == '-' && word != "--") {
      std::string name = word.substr(word[1] == '-' ? 2 : 1);
      const bool inlineValue = name.find('=') != std::string::npos;
      name = name.substr(0, name.find('='));
      // Covers "-gn office" (two words dropped), "-gn=office" and "--gn=office" (one), and through
      // the prefix test "-gnoffice" (one, the next word stays).
      if (name == "gn" || startsWith(word, kGroupTag)) {
        if (name == "gn" && !inlineValue && hasNext) ++i;
        continue;
      }
      out.push_back(word);
      // The value is copied along with its option; seen on its own, it would pass for the first
      // plain word and end the options too early.
      if (!inlineValue && flags.takesValue(name) && hasNext) out.push_back(args[++i]);
      continue;
    }
    if (word != "--") options = false;
    if (!options && startsWith(word, kGroupTag)) {
      // "-gn office" loses both words here, while in "-gn -x" only the first goes, because a word
      // with a dash is not taken as the value.
      if (hasNext && !startsWith(args[i + 1], "-")) ++i;
      continue;
    }
    out.push_back(word);
  }
  return out;
}

}  // namespace

DaemonLaunch groupOffCommandLine(const std::vector<std::string>& daemonArgs, const std::string& rawGroup,
                                 const EnvLookup& env) {
  FlagSet flags;
  registerNodeOptions(flags);
  std::string parsedGroup;
  // When the arguments do not parse, parsedGroup stays empty and NAT_GROUP_NAME is not added; the
  // group words are removed regardless.
  if (flags.parse(daemonArgs).outcome == FlagSet::Outcome::kParsed) parsedGroup = flags.text("gn");
  DaemonLaunch launch{withoutGroupWords(daemonArgs, flags), {}};
  if (!rawGroup.empty()) launch.env.emplace_back(kGroupOptionVariable, rawGroup);
  const bool envGroupSet = env && !env("NAT_GROUP_NAME").empty();
  if (!envGroupSet && !parsedGroup.empty()) launch.env.emplace_back("NAT_GROUP_NAME", parsedGroup);
  return launch;
}

std::string daemonRawGroup(const std::vector<std::string>& args, const EnvLookup& env) {
  std::string raw = GetOsParameter(args, kGroupTag);
  // The command line wins; the variable is consulted only when the scanner finds no value there.
  if (raw.empty() && env) raw = env(kGroupOptionVariable);
  return raw;
}

}  // namespace vez::config
