// Virtual-address allocation as a node asks for it and a router answers
// (InitIPAddressMsg and its answer), free of generated types: the node's
// start-up and the gRPC adapter share these.
#pragma once

#include <cstdint>
#include <string>

namespace vez::wire {

// The fields of InitIPAddressMsg as a node fills them.
struct AddressRequest {
  std::string IP;  // "<nil>" when none was requested
  std::int32_t Mask = 0;
  std::uint64_t Group = 0;
  std::int64_t TimeStamp = 0;
  std::string ProgramID;
  std::int32_t ProgramType = 0;
};

struct AddressAnswer {
  std::string IP;
  std::int32_t Mask = 0;
};

}  // namespace vez::wire
