/*
 * Performs HEAD and ranged GET requests over plain HTTP, one fresh client per call. Each request
 * splits its URL into origin and path, and the response headers are reduced to the few fields a
 * download needs. A GET reports those headers first and then streams the body piece by piece, so
 * it is never held whole.
 */
#include "platform/http/http_client.hpp"

#include <httplib.h>

#include <charconv>

namespace vez::platform {

namespace {

constexpr time_t kConnectTimeoutSeconds = 10;
// Limits each wait for data, not the whole transfer, so a long download may take more time than
// this.
constexpr time_t kReadTimeoutSeconds = 30;

struct UrlParts {
  std::string origin;  // "http://host:port"
  std::string path;    // "/programs/..."
};

base::Result<UrlParts> splitUrl(const std::string& url) {
  constexpr std::string_view kScheme = "http://";
  if (url.compare(0, kScheme.size(), kScheme) != 0) return base::makeError("not an http:// address: " + url);
  const auto slash = url.find('/', kScheme.size());
  if (slash == kScheme.size()) return base::makeError("no host in " + url);
  if (slash == std::string::npos) return UrlParts{url, "/"};
  return UrlParts{url.substr(0, slash), url.substr(slash)};
}

std::unique_ptr<httplib::Client> clientFor(const std::string& origin) {
  auto client = std::make_unique<httplib::Client>(origin);
  client->set_connection_timeout(kConnectTimeoutSeconds, 0);
  client->set_read_timeout(kReadTimeoutSeconds, 0);
  client->set_keep_alive(false);
  // A redirect therefore reaches the caller as an ordinary answer with its 3xx status.
  client->set_follow_location(false);
  return client;
}

updatetools::HttpAnswer answerOf(const httplib::Response& res) {
  updatetools::HttpAnswer answer;
  answer.status = res.status;
  answer.acceptRanges = res.get_header_value("Accept-Ranges");
  answer.contentRange = res.get_header_value("Content-Range");
  if (res.has_header("Content-Length")) {
    const std::string text = res.get_header_value("Content-Length");
    std::uint64_t length = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
    // The whole text must be a number that fits: "12x", an empty value or an overflow leaves
    // contentLength untouched.
    if (ec == std::errc() && end == text.data() + text.size()) answer.contentLength = length;
  }
  return answer;
}

std::string failure(const std::string& url, httplib::Error error) {
  return url + ": " + httplib::to_string(error);
}

}  // namespace

base::Result<updatetools::HttpAnswer> HttpDownloadClient::head(const std::string& url) {
  auto parts = splitUrl(url);
  if (!parts) return parts.error();
  auto client = clientFor(parts->origin);
  auto res = client->Head(parts->path.c_str());
  // Only a failed exchange is an error; a 404 is an answer, told apart by its status.
  if (!res) return base::makeError(failure(url, res.error()));
  return answerOf(*res);
}

base::Status HttpDownloadClient::get(const std::string& url, std::optional<updatetools::ByteRange> range,
                                     const std::function<bool(const updatetools::HttpAnswer&)>& onAnswer,
                                     const std::function<bool(base::ByteView)>& onData) {
  auto parts = splitUrl(url);
  if (!parts) return parts.error();
  auto client = clientFor(parts->origin);
  httplib::Headers headers;
  // Both ends are inclusive in HTTP: from 0 to 99 asks for 100 bytes.
  if (range)
    headers.emplace("Range", "bytes=" + std::to_string(range->from) + "-" + std::to_string(range->to));
  auto res = client->Get(
      parts->path.c_str(), headers,
      [&](const httplib::Response& response) { return onAnswer(answerOf(response)); },
      [&](const char* data, std::size_t length) {
        // The view covers the library's own buffer, so onData must copy what it wants to keep.
        return onData(base::ByteView(reinterpret_cast<const std::uint8_t*>(data), length));
      });
  // Returning false from either callback cancels the transfer, which also ends up here as an
  // error.
  if (!res) return base::makeError(failure(url, res.error()));
  return base::okStatus();
}

}  // namespace vez::platform
