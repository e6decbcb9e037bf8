/*
 * Scans raw arguments for one tag and checks address texts before any real parsing. The scan stops
 * at the first argument with the wanted prefix, and that argument alone decides the result. The
 * address checks are purely textual and the group lookup falls from option to environment to
 * default.
 */
#include "config/os_parameter.hpp"

#include <regex>

namespace vez::config {

namespace {
std::string trimNewlines(const std::string& text) {
  auto first = text.find_first_not_of('\n');
  if (first == std::string::npos) return {};
  auto last = text.find_last_not_of('\n');
  return text.substr(first, last - first + 1);
}
}  // namespace

std::string GetOsParameter(const std::vector<std::string>& args, const std::string& tag) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.compare(0, tag.size(), tag) != 0) continue;
    if (auto eq = arg.find('='); eq != std::string::npos) {
      // "-gn=a=b" gives "a", and "-gn=" gives an empty text, not "true".
      auto next = arg.find('=', eq + 1);
      return trimNewlines(arg.substr(eq + 1, next == std::string::npos ? std::string::npos : next - eq - 1));
    }
    // An empty next argument counts as a value; one such as "-5" does not, so the result is
    // "true".
    if (i + 1 < args.size() && (args[i + 1].empty() || args[i + 1][0] != '-'))
      return trimNewlines(args[i + 1]);
    return "true";
  }
  return {};
}

bool CheckLanIPMask(const std::string& value) {
  static const std::regex kPattern(
      R"(^(10\.\d{1,3}\.\d{1,3}\.\d{1,3}|172\.(1[6-9]|2[0-9]|3[0-1])\.\d{1,3}\.\d{1,3}|192\.168\.\d{1,3}\.\d{1,3})\/([1-2][0-9]|3[0-2]|[1-9])$)");
  // Anchored, and ASCII digits only: \d in this engine never matches other digits.
  return std::regex_match(value, kPattern);
}

bool looksLikeIpv4(const std::string& value) {
  auto dot = value.find('.');
  if (dot == std::string::npos) return false;
  auto colon = value.find(':');
  return colon == std::string::npos || dot < colon;
}

std::string commandLineGroup(const std::string& rawGroupOption, const EnvLookup& env) {
  if (!rawGroupOption.empty()) return rawGroupOption;
  // Calling an empty std::function throws, hence the test.
  std::string fromEnv = env ? env("NAT_GROUP_NAME") : std::string();
  return fromEnv.empty() ? std::string(kDefaultGroup) : fromEnv;
}

}  // namespace vez::config
