// A writer of the Prometheus text exposition format (version 0.0.4): metric
// families with their HELP and TYPE lines, then their samples. Label values
// may come from outside (group texts, addresses) and are escaped.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace vez::metrics {

inline constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

using Label = std::pair<std::string_view, std::string_view>;

class PrometheusText {
 public:
  // Starts a family; type is "counter" or "gauge". Counter names end in _total.
  PrometheusText& family(std::string_view name, std::string_view type, std::string_view help);
  // One sample of the family last started.
  PrometheusText& sample(std::uint64_t value, std::initializer_list<Label> labels = {});
  // A family with a single unlabelled sample.
  PrometheusText& single(std::string_view name, std::string_view type, std::string_view help,
                         std::uint64_t value);

  const std::string& text() const { return text_; }

 private:
  std::string name_;
  std::string text_;
};

}  // namespace vez::metrics
