#include "nat/reply_scanner.hpp"

#include "base/logger.hpp"

namespace vez::nat {

namespace {
bool natOrDebug() { return base::Logger::instance().natDebug() || base::Logger::instance().debug(); }
}  // namespace

void ReplyScanner::ReplyScan(const wire::Peerinfo& peer, base::Bytes answer, base::Duration wait) {
  auto reply = std::make_shared<Reply>(Reply{peer, std::move(answer), loop_.clock().now(), wait});
  if (waits_.count(peer.IP) > 0 || waits_.size() >= kMaxReplyScans || stopped()) {
    if (natOrDebug()) base::logf("有线程正回应{}({})扫描中......., 不重复回应.\n", peer.IP, peer.UDPUrl);
    send(*reply);
    return;
  }
  waits_[peer.IP] = true;
  ++started_;
  step(std::move(reply));
}

void ReplyScanner::step(std::shared_ptr<Reply> reply) {
  const wire::Peerinfo& p = reply->peer;
  if (stopped()) {
    waits_.erase(p.IP);
    return;
  }
  if (takeStop(p.IP)) {
    send(*reply);
    end(*reply);
    return;
  }
  if (const std::string* at = tables_.success(p.IP)) {
    base::debugf("chan id:{},receive peer pulse message from {}/{},can direct connect:{} \n",
                 host_.scanChanId(), p.IP, *at, p.CanDirectConnect);
    if (natOrDebug()) {
      base::logf(
          "回应{}({})扫描结束，共耗时：{}秒\n", p.UDPUrl, p.IP,
          std::chrono::duration_cast<std::chrono::seconds>(loop_.clock().now() - reply->started).count());
    }
    send(*reply);
    end(*reply);
    return;
  }
  if (loop_.clock().now() - reply->started > reply->wait) {
    end(*reply);
    return;
  }
  send(*reply);
  if (natOrDebug()) base::logf("Waiting for {}'s scanning, Send answer to: {}", p.IP, p.UDPUrl);
  loop_.after(kReplyScanGap, [this, reply = std::move(reply)]() mutable { step(std::move(reply)); });
}

void ReplyScanner::end(const Reply& reply) {
  send(reply);
  waits_.erase(reply.peer.IP);
}

void ReplyScanner::send(const Reply& reply) { (void)host_.sendScanDatagram(reply.answer, reply.peer.UDPUrl); }

void ReplyScanner::stop(const std::string& ip) {
  const auto now = loop_.clock().now();
  for (auto it = stops_.begin(); it != stops_.end();) {
    it = now - it->second > kStopMarkerLifetime ? stops_.erase(it) : std::next(it);
  }
  if (stops_.size() >= kMaxStopMarkers && stops_.count(ip) == 0) {
    auto oldest = stops_.begin();
    for (auto it = stops_.begin(); it != stops_.end(); ++it) {
      if (it->second < oldest->second) oldest = it;
    }
    stops_.erase(oldest);
  }
  stops_[ip] = now;
}

bool ReplyScanner::takeStop(const std::string& ip) {
  auto it = stops_.find(ip);
  if (it == stops_.end()) return false;
  const bool fresh = loop_.clock().now() - it->second <= kStopMarkerLifetime;
  stops_.erase(it);
  return fresh;
}

}  // namespace vez::nat
