// The downloader's HTTP client over cpp-httplib: plain http:// URLs only,
// one connection per request, 10 s to connect and 30 s without data before a
// request fails. Safe to use from several threads at once.
#pragma once

#include "updatetools/download_seams.hpp"

namespace vez::platform {

class HttpDownloadClient final : public updatetools::HttpClient {
 public:
  base::Result<updatetools::HttpAnswer> head(const std::string& url) override;
  base::Status get(const std::string& url, std::optional<updatetools::ByteRange> range,
                   const std::function<bool(const updatetools::HttpAnswer&)>& onAnswer,
                   const std::function<bool(base::ByteView)>& onData) override;
};

}  // namespace vez::platform
