// The node's parameter file reader over the real files: "ini.dat" in the cache
// directory, then in the program directory, else the built-in default.
#pragma once

#include "apps/veznet/invocation.hpp"
#include "inifile/ini_file.hpp"

namespace vez::veznet {

// Borrows inv.files: the reader must not outlive inv.
inifile::IniFile parameterFile(Invocation& inv);

}  // namespace vez::veznet
