#pragma once
#include <nlohmann/json.hpp>
#include <string_view>

namespace vez::desk {

// Receives the named events that the program sends to the page (or, headless, prints).
// Called on any thread; implementations hand the event to their own thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, const nlohmann::json& payload) = 0;
};

}  // namespace vez::desk
