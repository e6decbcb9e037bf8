/*
 * Assembles and runs the router: keys and leases from the data directory, two UDP ports, a gRPC
 * service and the protocol core. RouterServer::start builds these in dependency order inside Parts
 * and starts the loop thread last. Datagrams arrive on the event loop, pass through
 * Parts::onMessage to the core, and leave through PortSink by the port the core names. Address
 * requests take a separate path, from the gRPC host to AddressService and the address book over
 * the SQLite store. stop undoes the running parts in an order that leaves the loop thread finished
 * before the core is stopped.
 */
#include "router_server.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "address_service.hpp"
#include "base/logger.hpp"
#include "cryption/keygen.hpp"
#include "platform/posix/event_loop.hpp"
#include "platform/posix/posix_files.hpp"
#include "platform/posix/system_clock.hpp"
#include "platform/posix/udp_endpoint.hpp"
#include "router/router_core.hpp"
#include "router/router_metrics.hpp"
#include "router/rsa_key_cipher.hpp"
#include "rpc/router_service.hpp"
#include "rpc/server_host.hpp"
#include "sqlite_lease_store.hpp"

namespace vez::servers {

namespace {

// With port 0 the UDP port is picked first and gRPC must get the same number
// over TCP; another program may hold it, so a few picks are tried.
constexpr int kPortPicks = 8;

using UdpPort = platform::udp::Dev;

// Lets the core send without knowing the sockets. The pointers are borrowed from Parts, which owns
// both ports; bindPorts sets them once both are open, and a send through an unset one is silently
// dropped.
class PortSink final : public router::DatagramSink {
 public:
  void sendTo(router::Port from, const std::string& address, base::ByteView message) override {
    UdpPort* port = from == router::Port::kTest ? test : main;
    if (port == nullptr) return;
    // UDP promises no delivery: a failed send is only worth a debug line.
    if (auto sent = port->DirectSendTo(message, address); !sent)
      base::debugItems("router: send to", address, "failed:", sent.message());
  }
  UdpPort* main = nullptr;
  UdpPort* test = nullptr;
};

// A host with a colon is an IPv6 literal and needs brackets to keep its colons apart from the
// port's: "::1" and 6802 give "[::1]:6802".
std::string grpcAddress(const std::string& host, int port) {
  return host.find(':') == std::string::npos ? fmt::format("{}:{}", host, port)
                                             : fmt::format("[{}]:{}", host, port);
}

struct KeyTexts {
  std::string privateKey;
  std::string publicKey;
};

base::Result<KeyTexts> loadOrCreateKeys(base::FileStore& files, const std::string& dir) {
  const std::string privatePath = dir + "/" + kRouterPrivateKeyFile;
  const std::string publicPath = dir + "/" + kRouterPublicKeyFile;
  // One missing file is enough to create a new pair. If only one was lost, the router still gets a
  // new public key, and documents that carry the old one no longer match it.
  if (!files.exists(privatePath) || !files.exists(publicPath)) {
    base::logItems("Router: creating the key pair", privatePath, "and", publicPath);
    if (auto st = cryption::GenRsaKeyToFile(files, privatePath, publicPath, kRouterKeyBits); !st) {
      return base::makeError("cannot create the router's key pair: " + st.message());
    }
  }
  auto privateKey = files.read(privatePath);
  if (!privateKey) return base::makeError("cannot read the router's private key: " + privateKey.message());
  auto publicKey = files.read(publicPath);
  if (!publicKey) return base::makeError("cannot read the router's public key: " + publicKey.message());
  return KeyTexts{base::toString(*privateKey), base::toString(*publicKey)};
}

}  // namespace

// Owns everything the router runs on. Members are destroyed in reverse order of declaration, so
// the order matters: clock precedes the loop built on it, leases precedes book, book precedes
// addresses, and the ports go before the core their callbacks call.
struct RouterServer::Parts {
  explicit Parts(const RouterOptions& o) : options(o), loop(clock) {}

  base::Status openStorage();
  base::Result<std::unique_ptr<UdpPort>> openPort(int port, router::Port which);
  base::Status bindPorts();
  void onMessage(router::Port port, base::ByteView message, std::string_view sender) {
    core->onMessage(port, message, sender);
  }

  RouterOptions options;
  platform::SystemClock clock;
  platform::EventLoop loop;
  platform::PosixFiles files;
  udp::SequenceCounter codes;
  std::unique_ptr<SqliteLeaseStore> leases;
  std::unique_ptr<router::AddressBook> book;
  std::unique_ptr<AddressService> addresses;
  std::optional<router::RsaKeyCipher> cipher;
  std::string publicKey;
  PortSink sink;
  std::unique_ptr<router::RouterCore> core;
  std::unique_ptr<UdpPort> mainPort;
  std::unique_ptr<UdpPort> testPort;
  rpc::ServerHost host;
  std::thread loopThread;
  bool stopped = false;
};

// Each step uses the one before: the directory holds the keys and the database, the book works on
// the lease store, and the address service on the book. The book is loaded before any service can
// hand out addresses, so stored leases are known by then.
base::Status RouterServer::Parts::openStorage() {
  if (auto st = files.makeDirs(options.dataDir, 0700); !st) {
    return base::makeError(
        fmt::format("cannot create the data directory \"{}\": {}", options.dataDir, st.message()));
  }
  auto keys = loadOrCreateKeys(files, options.dataDir);
  if (!keys) return keys.error();
  auto made = router::RsaKeyCipher::create(base::asBytes(keys->privateKey));
  if (!made)
    return base::makeError(fmt::format("{} ({}/{})", made.message(), options.dataDir, kRouterPrivateKeyFile));
  cipher.emplace(std::move(*made));
  publicKey = keys->publicKey;
  auto store = SqliteLeaseStore::open(options.dataDir + "/" + kLeaseDatabaseFile);
  if (!store) return store.error();
  leases = std::move(*store);
  book = std::make_unique<router::AddressBook>(*leases, options.pool, options.settings.maxMembers);
  if (auto st = book->load(); !st) return base::makeError("cannot read the address leases: " + st.message());
  addresses = std::make_unique<AddressService>(*book, options.settings.allowedGroups);
  return base::okStatus();
}

// Opens one UDP port and routes its datagrams to the core, tagged with which port they came in on.
// The callback captures this, so the port must not outlive Parts.
base::Result<std::unique_ptr<UdpPort>> RouterServer::Parts::openPort(int port, router::Port which) {
  platform::udp::DevOptions o;
  o.port = static_cast<std::uint16_t>(port);
  o.bindHost = options.host;
  o.numericOnly = true;  // targets come from the network: never a name lookup
  // The endpoint's default receive buffer (8 MiB) rides out the relay's bursts.
  // As for the node: VEZ_NO_FAST_PATH=1 relays datagram by datagram.
  const char* noFastPath = std::getenv("VEZ_NO_FAST_PATH");
  // Only the exact value "1" turns batching off; an unset variable, an empty one or "0" leaves it
  // on.
  o.batched = noFastPath == nullptr || std::string_view(noFastPath) != "1";
  auto dev = UdpPort::create(clock, codes, std::move(o));
  if (!dev) return dev.error();
  (*dev)->attach(loop, [this, which](base::ByteView message, std::string_view sender) {
    onMessage(which, message, sender);
  });
  return dev;
}

base::Status RouterServer::Parts::bindPorts() {
  host.addService(rpc::makeRouterService(*addresses));
  base::Error lastError{"no port tried"};
  // A fixed port gets one attempt, as trying the same number again would gain nothing; port 0 gets
  // up to kPortPicks.
  for (int attempt = 0; attempt < (options.port == 0 ? kPortPicks : 1); ++attempt) {
    auto udpPort = openPort(options.port, router::Port::kMain);
    if (!udpPort) return udpPort.error();
    // gRPC is asked for the number UDP really got. If that fails, udpPort is destroyed at the end
    // of this pass, which gives up the number before the next pick. A failure to open UDP itself
    // is returned without another try.
    auto grpcPort = host.start(grpcAddress(options.host, (*udpPort)->LocalPort()));
    if (grpcPort) {
      mainPort = std::move(*udpPort);
      break;
    }
    lastError = grpcPort.error();
  }
  if (!mainPort) return lastError;
  auto test = openPort(options.testPort, router::Port::kTest);
  if (!test) return base::makeError(test.message() + " (the NAT-test port)");
  testPort = std::move(*test);
  // Set only after both ports are open, and before start launches the loop thread that sends
  // through them.
  sink.main = mainPort.get();
  sink.test = testPort.get();
  return base::okStatus();
}

// The core is created after openStorage, which fills the cipher it takes, and before bindPorts,
// whose callbacks dereference it. An error on the way destroys Parts with no loop thread started
// yet.
base::Result<std::unique_ptr<RouterServer>> RouterServer::start(const RouterOptions& options) {
  auto parts = std::make_unique<Parts>(options);
  if (auto st = parts->openStorage(); !st) return st.error();
  parts->core =
      std::make_unique<router::RouterCore>(options.settings, parts->loop, parts->sink, *parts->cipher);
  if (auto st = parts->bindPorts(); !st) return st.error();
  parts->core->start();
  // The thread keeps a raw pointer because the unique_ptr is moved into the RouterServer below;
  // the Parts object itself stays at the same heap address.
  Parts* p = parts.get();
  parts->loopThread = std::thread([p] { p->loop.run(); });
  return std::unique_ptr<RouterServer>(new RouterServer(std::move(parts)));
}

RouterServer::RouterServer(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

RouterServer::~RouterServer() { stop(); }

// gRPC is shut down first, then the loop is stopped and its thread joined, so core->stop() runs
// when the loop thread can no longer touch the core. The flag makes the destructor's call harmless
// after an explicit stop.
void RouterServer::stop() {
  if (parts_->stopped) return;
  parts_->stopped = true;
  parts_->host.shutdown();
  parts_->loop.stop();
  if (parts_->loopThread.joinable()) parts_->loopThread.join();
  parts_->core->stop();
}

int RouterServer::port() const { return parts_->mainPort->LocalPort(); }
int RouterServer::testPort() const { return parts_->testPort->LocalPort(); }
const std::string& RouterServer::publicKey() const { return parts_->publicKey; }

std::optional<std::string> RouterServer::metricsText() {
  constexpr std::chrono::milliseconds kLoopAnswerBound{2000};
  router::RouterCore& core = *parts_->core;
  // The figures are gathered on the loop thread, where the core does its work, so no lock on the
  // core is needed. Only the finished copy is turned into text on the calling thread.
  auto metrics = platform::callOnLoop<router::RouterMetrics>(
      parts_->loop, [&core] { return router::routerMetrics(core); }, kLoopAnswerBound);
  if (!metrics) return std::nullopt;
  return router::metricsText(*metrics);
}

}  // namespace vez::servers
