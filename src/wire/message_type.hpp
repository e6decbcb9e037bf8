// Message type codes of the envelope. The code travels as one byte; values
// without a name (9, and everything above 17) are legal on the wire and are
// ignored by the receiver, so the enum is open: any uint8_t converts to it.
#pragma once

#include <cstdint>
#include <string_view>

namespace vez::wire {

enum class MessageType : std::uint8_t {
  DataPackage = 0,
  AskConnection = 1,
  ConnectionAnswer = 2,
  Pulse = 3,
  ReplyPulse = 4,
  CommunicationACK = 5,
  ConnectionSuccess = 6,
  AskLanConnection = 7,
  LanConnectionAnswer = 8,
  PulseRefused = 10,
  ReturnIPNotice = 11,
  UpdateConnection = 12,
  NatTestPulse = 13,
  StartReplyScan = 14,
  StopReplyScan = 15,
  RouterPulse = 16,
  ReplyPulseList = 17,
};

// Name used in debug texts: only codes 0 to 6 have one; every other code
// gives the empty text.
std::string_view messageTypeName(MessageType type);

}  // namespace vez::wire
