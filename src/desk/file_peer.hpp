// The calls a desktop makes to another desktop's file service. Each call
// answers once, through done, on the thread that owns the transfer (the
// platform runs the blocking call on a worker and posts the answer back).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/bytes.hpp"

namespace vez::desk {

// Answers of the file service besides the transport's own codes.
inline constexpr int kCodeOk = 0;
inline constexpr int kCodeBusy = 1001;
inline constexpr int kCodeCancel = 1002;
inline constexpr const char* kBusyText = "对方正忙，请稍后再试...";
inline constexpr const char* kCancelText = "Cancel";
// The file-transfer port of every desktop.
inline constexpr int kFileServicePort = 6238;

struct PeerAnswer {
  int code = kCodeOk;   // kCodeOk, kCodeBusy, kCodeCancel or a transport code
  std::string message;  // the failure's text
  base::Bytes data;     // OnDownload: the slice
  bool value = false;   // OnTestConnection

  bool ok() const { return code == kCodeOk; }
};

using PeerDone = std::function<void(PeerAnswer)>;

class PeerCaller {
 public:
  virtual ~PeerCaller() = default;
  // url is "host:port" ("[v6]:port" for IPv6). Json arguments are the wire texts.
  virtual void sendFile(const std::string& url, const std::string& descriptorJson, PeerDone done) = 0;
  virtual void download(const std::string& url, const std::string& path, const std::string& sliceJson,
                        PeerDone done) = 0;
  virtual void progress(const std::string& url, std::uint32_t value, std::uint32_t max,
                        const std::string& path, PeerDone done) = 0;
  virtual void cancel(const std::string& url, const std::string& descriptorJson, PeerDone done) = 0;
  virtual void testConnection(const std::string& url, PeerDone done) = 0;
};

// "addr:port", the address in brackets when it is IPv6.
std::string peerUrl(const std::string& address, int port);

}  // namespace vez::desk
