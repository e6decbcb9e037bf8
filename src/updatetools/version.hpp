// Version order of the update service: dotted decimal texts compared part by
// part from the left.
#pragma once

#include <string_view>

namespace vez::updatetools {

// 1 when a is the higher version, 2 when b is, 0 when equal. White space
// around each text is ignored; a missing part, or a part that is not all
// decimal digits, counts as 0 ("1.1" equals "1.1.0", "1.10" is above "1.9").
// Parts of any length are compared as digit strings, so a text from the
// server can neither overflow nor throw.
int compareStrVer(std::string_view a, std::string_view b);

}  // namespace vez::updatetools
