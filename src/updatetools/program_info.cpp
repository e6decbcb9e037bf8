/*
 * Joins program names and download addresses by plain concatenation, so each part appears exactly
 * as given: app, linux and amd64 with an empty type give app.linux.amd64.
 */
#include "updatetools/program_info.hpp"

namespace vez::updatetools {

std::string programName(const std::string& identifier, const std::string& os, const std::string& arch,
                        const std::string& appType) {
  std::string name = identifier + "." + os + "." + arch;
  if (!appType.empty()) name += "." + appType;
  return name;
}

std::string downloadUrl(const std::string& server, const std::string& name, const std::string& version) {
  return "http://" + server + "/programs/" + name + "-" + version;
}

}  // namespace vez::updatetools
