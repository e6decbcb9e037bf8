// The configuration server's answers: documents from ConfigDocuments, public-IP
// reports deciphered with the report key, taken from one of the two addresses
// they pair and kept in the CompanionStore.
#pragma once

#include <functional>

#include "companion_store.hpp"
#include "config_documents.hpp"
#include "rpc/config_handler.hpp"

namespace vez::servers {

// True for an IPv4 or IPv6 address text.
bool isIPAddress(const std::string& text);

class ConfigLogic final : public rpc::ConfigHandler {
 public:
  using NowFn = std::function<std::int64_t()>;  // Unix seconds

  // documents and store must outlive this object.
  ConfigLogic(const ConfigDocuments& documents, CompanionStore& store, NowFn now);

  rpc::Reply<base::Bytes> onGetConfig(const rpc::ConfigQuery& query) override;
  // Taken only from one of the two addresses it pairs.
  rpc::Reply<bool> onReportPublicIP(base::ByteView ipA, base::ByteView ipB,
                                    const std::string& caller) override;
  rpc::Reply<rpc::PublicIPList> onGetPublicIP(const std::string& ip) override;

 private:
  const ConfigDocuments& documents_;
  CompanionStore& store_;
  NowFn now_;
};

}  // namespace vez::servers
