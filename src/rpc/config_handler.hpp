// What the configuration server does, free of gRPC types: ServerHost turns
// these answers into gRPC replies. Handlers are called on gRPC's threads, several
// at once, so implementations must be thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.hpp"
#include "rpc/config_client.hpp"

namespace vez::rpc {

enum class FailureCode { kInvalidArgument, kNotFound, kPermissionDenied, kInternal };

struct CallFailure {
  FailureCode code;
  std::string message;
};

// A value, or the failure that becomes the call's gRPC status.
template <class T>
struct Reply {
  T value{};
  std::optional<CallFailure> failure;

  static Reply fail(FailureCode code, std::string message) {
    Reply r;
    r.failure = CallFailure{code, std::move(message)};
    return r;
  }
};

struct ConfigQuery {
  std::string Path;
  std::string Guid;
  std::uint64_t RandomNUM = 0;
};

class ConfigHandler {
 public:
  virtual ~ConfigHandler() = default;
  virtual Reply<base::Bytes> onGetConfig(const ConfigQuery& query) = 0;
  // ipA and ipB are the enciphered new and previous IP texts as received;
  // caller is the IP the call came from ("" when gRPC knows none).
  virtual Reply<bool> onReportPublicIP(base::ByteView ipA, base::ByteView ipB, const std::string& caller) = 0;
  virtual Reply<PublicIPList> onGetPublicIP(const std::string& ip) = 0;
};

}  // namespace vez::rpc
