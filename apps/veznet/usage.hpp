#pragma once

#include <string>

namespace vez::veznet {

// The usage text; ANSI colours only when colour is true (standard output is
// a terminal).
std::string usageText(bool colour);

}  // namespace vez::veznet
