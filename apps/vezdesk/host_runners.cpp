/*
 * Runs commands as root and fetches replies from a port on this machine. Both report failure as a
 * base::Result error.
 */
#include "apps/vezdesk/host_runners.hpp"

#include <httplib.h>
#include <unistd.h>

#include "base/logger.hpp"

namespace vez::desk::app {

base::Result<std::string> PkexecRunner::run(const base::CommandLine& argv, const std::string& prompt) {
  if (::geteuid() == 0) return runner_.capture(argv);
  base::CommandLine elevated{"pkexec"};
  elevated.insert(elevated.end(), argv.begin(), argv.end());
  base::logItems("asking for administrator rights:", prompt);
  auto out = runner_.capture(elevated);
  if (out) return out;
  // Only these two statuses get the plain message; another failure, such as "exit status 1", is
  // returned unchanged.
  for (int status : {kDismissed, kNotAuthorized}) {
    if (out.message().starts_with("exit status " + std::to_string(status))) {
      return base::makeError("administrator password dialog cancelled or refused (" + out.message() + ")");
    }
  }
  return out;
}

base::Result<HttpReply> HttplibLoopback::get(std::uint16_t port, const std::string& path,
                                             std::size_t maxBody) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(2);
  client.set_read_timeout(3);
  client.set_write_timeout(2);
  HttpReply reply;
  auto res = client.Get(path.c_str(), [&](const char* data, std::size_t len) {
    // The body never exceeds maxBody, so this cannot wrap: with maxBody 10 and 8 bytes held, a
    // chunk of 5 adds 2.
    std::size_t room = maxBody - reply.body.size();
    // Only the first maxBody bytes count; the rest is read and dropped.
    reply.body.append(data, std::min(len, room));
    // Returning false would make httplib cancel the request and turn a long reply into an error.
    return true;
  });
  if (!res) return base::makeError("GET " + path + ": " + httplib::to_string(res.error()));
  reply.status = res->status;
  return reply;
}

}  // namespace vez::desk::app
