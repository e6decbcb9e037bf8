// The update server: UpdateService over gRPC on one port and the program
// downloads over HTTP on a second one, which DownloadURL names.
#pragma once

#include <memory>
#include <string>

#include "base/result.hpp"
#include "cli_options.hpp"
#include "platform/http/program_file_server.hpp"
#include "rpc/server_host.hpp"
#include "update_store.hpp"

namespace vez::servers {

struct UpdateServerOptions {
  std::string listen;      // gRPC "host:port"
  std::string httpListen;  // HTTP "host:port"
  std::string publicHttp;  // what DownloadURL names; empty: publicHost, else the
                           // --http-listen host, with the HTTP port actually bound
  std::string publicHost;
  std::string dataDir;
  std::string pubkeyFile;
  std::uint64_t maxProgramBytes = kDefaultMaxProgramBytes;
};

class UpdateServer {
 public:
  static base::Result<std::unique_ptr<UpdateServer>> start(const UpdateServerOptions& options);
  int port() const { return port_; }
  int httpPort() const { return httpPort_; }
  void stop();

 private:
  std::unique_ptr<UpdateStore> store_;
  std::unique_ptr<platform::ProgramFileServer> files_;
  rpc::ServerHost host_;
  int port_ = 0;
  int httpPort_ = 0;
};

// The option names are the same in "vezserver update" and, with the prefix
// "update-", in "vezserver all", which passes the host nodes reach it at.
base::Result<UpdateServerOptions> updateServerOptionsFrom(const ParsedOptions& parsed,
                                                          const std::string& prefix,
                                                          const std::string& publicHost = "");

}  // namespace vez::servers
