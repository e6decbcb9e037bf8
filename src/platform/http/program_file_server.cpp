/*
 * Answers GET requests for single files of one directory, whole or as one byte range. The route
 * handler checks the name, then opens the file and gives httplib a content provider that reads it
 * piece by piece while the response goes out. listen() must succeed before serveInBackground(),
 * which runs the accept loop on its own thread; stop() ends that loop and joins the thread.
 */
#include "platform/http/program_file_server.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>

namespace vez::platform {

namespace {

constexpr auto kStartWait = std::chrono::seconds(5);
constexpr std::size_t kReadChunk = 64 * 1024;

// With no slash allowed and a leading dot refused, "." and ".." cannot pass, so the joined path
// names an entry directly in the directory. The cast is needed because isalnum is undefined for
// negative char values.
bool plainName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
  });
}

// The whole text must be digits: "12x" stops early and fails, as do a sign and a value beyond 64
// bits.
bool parseNumber(std::string_view text, std::uint64_t& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// An open file shared by the content provider calls of one response.
struct OpenFile {
  explicit OpenFile(int descriptor) : fd(descriptor) {}
  ~OpenFile() { ::close(fd); }
  int fd;
};

void serveFile(const std::string& path, const httplib::Request& req, httplib::Response& res) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  // Type and size come from the open descriptor, so they describe the file that is read later even
  // if the path is replaced meanwhile. A directory can be opened read-only, hence the type check.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    res.status = 404;
    return;
  }
  auto file = std::make_shared<OpenFile>(fd);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  res.set_header("Accept-Ranges", "bytes");
  std::uint64_t first = 0;
  std::uint64_t last = size == 0 ? 0 : size - 1;
  const int ranged =
      req.has_header("Range") ? parseByteRange(req.get_header_value("Range"), size, first, last) : 0;
  if (ranged < 0) {
    res.status = 416;
    res.set_header("Content-Range", "bytes */" + std::to_string(size));
    return;
  }
  std::uint64_t length = size;
  if (ranged > 0) {
    res.status = 206;
    res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                        std::to_string(size));
    length = last - first + 1;
  } else {
    res.status = 200;
  }
  // httplib calls this repeatedly with offsets relative to the response body, so first is added:
  // for a range starting at 200, offset 65536 reads from byte 65736. The captured pointer keeps
  // the descriptor open until the last copy of the provider is gone. Writing less than asked is
  // fine, as httplib asks again for the rest.
  res.set_content_provider(static_cast<std::size_t>(length), "application/octet-stream",
                           [file, first](std::size_t offset, std::size_t want, httplib::DataSink& sink) {
                             char buffer[kReadChunk];
                             const std::size_t n = std::min(want, sizeof buffer);
                             const ssize_t got =
                                 ::pread(file->fd, buffer, n, static_cast<off_t>(first + offset));
                             // Zero means the file shrank after its length was announced; false
                             // aborts the response.
                             if (got <= 0) return false;
                             return sink.write(buffer, static_cast<std::size_t>(got));
                           });
}

}  // namespace

int parseByteRange(const std::string& header, std::uint64_t size, std::uint64_t& first, std::uint64_t& last) {
  constexpr std::string_view kPrefix = "bytes=";
  std::string_view spec(header);
  if (spec.substr(0, kPrefix.size()) != kPrefix) return 0;
  spec.remove_prefix(kPrefix.size());
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) return 0;
  const std::string_view a = spec.substr(0, dash);
  const std::string_view b = spec.substr(dash + 1);
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  if (a.empty()) {  // the last y bytes
    if (!parseNumber(b, y)) return 0;
    if (y == 0 || size == 0) return -1;
    // For 1000 bytes, "bytes=-300" gives 700-999, and "bytes=-5000" is cut to 0-999.
    first = size - std::min(y, size);
    last = size - 1;
    return 1;
  }
  if (!parseNumber(a, x)) return 0;
  if (b.empty()) {
    // An open end is clipped to the file below: "bytes=900-" of 1000 bytes gives 900-999.
    y = UINT64_MAX;
  } else if (!parseNumber(b, y) || y < x) {
    return 0;
  }
  if (x >= size) return -1;
  first = x;
  last = std::min(y, size - 1);
  return 1;
}

ProgramFileServer::ProgramFileServer(std::string directory)
    : directory_(std::move(directory)), server_(std::make_unique<httplib::Server>()) {
  server_->Get(R"(/programs/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
    // This library version slices a response again by the ranges it parsed,
    // without clipping them to the content; the range is answered here alone.
    // (The request object is the server's own mutable one.)
    const_cast<httplib::Request&>(req).ranges.clear();
    const std::string name = req.matches[1];
    if (!plainName(name)) {
      res.status = 404;
      return;
    }
    serveFile(directory_ + "/" + name, req, res);
  });
}

ProgramFileServer::~ProgramFileServer() { stop(); }

base::Result<int> ProgramFileServer::listen(const std::string& host, int port) {
  const int bound =
      port == 0 ? server_->bind_to_any_port(host) : (server_->bind_to_port(host, port) ? port : -1);
  if (bound <= 0) {
    return base::makeError("cannot listen on " + host + ":" + std::to_string(port) +
                           ": the address is not valid here or the port is already in use");
  }
  return bound;
}

void ProgramFileServer::serveInBackground() {
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  const auto deadline = std::chrono::steady_clock::now() + kStartWait;
  // Waiting for the loop lets a stop() right after this call meet a running server; after 5
  // seconds it returns anyway.
  while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void ProgramFileServer::stop() {
  if (!thread_.joinable()) return;
  server_->stop();
  thread_.join();
}

}  // namespace vez::platform
