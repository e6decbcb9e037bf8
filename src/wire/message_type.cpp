/*
 * Finds debug names by using the type code as table index.
 */
#include "wire/message_type.hpp"

#include <array>

namespace vez::wire {

std::string_view messageTypeName(MessageType type) {
  static constexpr std::array<std::string_view, 7> kNames = {
      "DataPackage", "AskConnection",    "ConnectionAnswer", "Pulse",
      "ReplyPulse",  "CommunicationACK", "ConnectionSuccess"};
  const auto code = static_cast<std::size_t>(type);
  // Code 6 is the last inside the table; 7 already gives empty text.
  return code < kNames.size() ? kNames[code] : std::string_view{};
}

}  // namespace vez::wire
