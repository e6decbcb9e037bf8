// How many slice replies each caller may have in gRPC's hands at once. A
// reply stays there until it has been sent, so a caller that asks and never
// reads would have the sender keep every slice it asks for (256 KiB each).
// Beyond its budget a caller's next request waits, unread, until one of its
// replies is released; other callers are not held up by it.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/scheduler.hpp"

namespace vez::rpc {

class ReplyBudget {
 public:
  explicit ReplyBudget(std::size_t perCaller) : perCaller_(perCaller) {}

  // Runs start now when caller has room, otherwise on the thread that
  // releases one of caller's replies. Every admitted call is released once.
  void admit(const std::string& caller, base::Task start);
  // An admitted call of caller is over: its reply was sent or dropped, or it
  // had none. May run a waiting call's start on this thread.
  void release(const std::string& caller);

  // Calls of caller admitted and not yet released.
  std::size_t admitted(const std::string& caller) const;

 private:
  struct Caller {
    std::size_t admitted = 0;
    std::deque<base::Task> waiting;
  };

  const std::size_t perCaller_;
  mutable std::mutex mutex_;
  // Only callers with calls admitted: the table holds no one who left.
  std::unordered_map<std::string, Caller> callers_;
};

}  // namespace vez::rpc
