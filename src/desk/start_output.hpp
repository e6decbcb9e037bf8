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

// The last few lines of what veznet printed, without their date and time
// prefix, for a message box that says why a start failed; "" when none.
std::string failureReason(const std::string& output);

// How the command runner's error of a failed process begins; veznet's output follows.
inline constexpr const char* kFailedStatus = "exit status ";
// The runner's error without its "exit status N: " in front.
std::string withoutExitStatus(const std::string& message);

}  // namespace vez::desk
