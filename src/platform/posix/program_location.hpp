// Where the running program file is: argv[0] looked up on PATH when it has no
// "/", made absolute against the working directory.
#pragma once

#include <string>

#include "base/result.hpp"

namespace vez::platform {

base::Result<std::string> findExecutable(const std::string& argv0);

// The process environment's value of name; empty when unset.
std::string environmentValue(const std::string& name);

}  // namespace vez::platform
