/*
 * Builds the Prometheus text page by appending to one string: family writes the header lines and
 * remembers the name, and each later sample repeats that name, so a family must be started before
 * its samples.
 */
#include "metrics/prometheus_text.hpp"

namespace vez::metrics {

namespace {

// Backslash and line feed in HELP texts; also the double quote in label values.
void appendEscaped(std::string& out, std::string_view text, bool quote) {
  // The label value a"b becomes a\"b; in a HELP text, with quote false, it stays a"b.
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (quote && c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

}  // namespace

PrometheusText& PrometheusText::family(std::string_view name, std::string_view type, std::string_view help) {
  name_ = std::string(name);
  text_ += "# HELP ";
  text_ += name;
  text_ += ' ';
  appendEscaped(text_, help, false);
  text_ += "\n# TYPE ";
  text_ += name;
  text_ += ' ';
  text_ += type;
  text_ += '\n';
  return *this;
}

PrometheusText& PrometheusText::sample(std::uint64_t value, std::initializer_list<Label> labels) {
  text_ += name_;
  // Without labels the braces are left out: name 5, against name{key="v"} 5.
  if (labels.size() != 0) {
    text_ += '{';
    bool first = true;
    for (const auto& [key, val] : labels) {
      if (!first) text_ += ',';
      first = false;
      text_ += key;
      text_ += "=\"";
      appendEscaped(text_, val, true);
      text_ += '"';
    }
    text_ += '}';
  }
  text_ += ' ';
  text_ += std::to_string(value);
  text_ += '\n';
  return *this;
}

PrometheusText& PrometheusText::single(std::string_view name, std::string_view type, std::string_view help,
                                       std::uint64_t value) {
  return family(name, type, help).sample(value);
}

}  // namespace vez::metrics
