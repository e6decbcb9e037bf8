/*
 * Builds a new reader on each call, passing the cache directory before the program directory.
 */
#include "apps/veznet/parameter_file.hpp"

namespace vez::veznet {

inifile::IniFile parameterFile(Invocation& inv) {
  return inifile::IniFile(inv.files, inv.paths.UnderCurrentPath(config::kCacheDirName),
                          inv.paths.programDir());
}

}  // namespace vez::veznet
