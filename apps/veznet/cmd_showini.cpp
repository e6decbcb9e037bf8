#include <cstdio>

#include "apps/veznet/commands.hpp"
#include "apps/veznet/parameter_file.hpp"
#include "inifile/ini_codec.hpp"

namespace vez::veznet {

int cmdShowini(Invocation& inv) {
  auto iniFile = parameterFile(inv);
  auto info = iniFile.ReadIni("");
  if (!info) {
    // The reason is already logged on standard error; say what to do about it.
    std::fprintf(
        stderr,
        "showini: the parameter file %s cannot be read; put one made by \"vezserver mkini\" into %s\n",
        inifile::kIniFileName, inv.paths.UnderCurrentPath(config::kCacheDirName).c_str());
    return 1;
  }
  std::printf("Server: %s, Port: %d, Config: %s.yaml\n", info->Server.c_str(), info->Port,
              info->FileName.c_str());
  return 0;
}

}  // namespace vez::veznet
