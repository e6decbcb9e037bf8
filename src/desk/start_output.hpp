// Reading the daemon's process number out of what "veznet start" printed.
#pragma once

#include <optional>
#include <string>

namespace vez::desk {

inline constexpr const char* kStartMarker = "start veznet service......";
inline constexpr const char* kGroupMarker = ",with group";

// The text between kStartMarker and a later kGroupMarker, when the output
// (surrounding white space removed) ends with the group name; nothing
// otherwise, never a partial cut.
std::optional<std::string> startedProcessNumber(const std::string& output, const std::string& group);

}  // namespace vez::desk
