/*
 * Compares the exact text that PrometheusText writes for metric families and their samples.
 */
#include "metrics/prometheus_text.hpp"

#include <gtest/gtest.h>

namespace vez::metrics {
namespace {

TEST(PrometheusText, WritesFamiliesAndEscapesOutsideTexts) {
  PrometheusText out;
  // The newline and the backslash are escaped in the help text and in label values, and the quote
  // in a label value as well. A raw newline would end the line early and split the sample.
  out.family("vez_router_relayed_bytes_total", "counter", "Bytes relayed\nfor \\ members")
      .sample(7, {{"group", "a\"b\\c\nd"}})
      .sample(0, {{"group", "plain"}, {"kind", "x"}});
  out.single("vez_router_members", "gauge", "Members", 3);
  EXPECT_EQ(out.text(),
            "# HELP vez_router_relayed_bytes_total Bytes relayed\\nfor \\\\ members\n"
            "# TYPE vez_router_relayed_bytes_total counter\n"
            "vez_router_relayed_bytes_total{group=\"a\\\"b\\\\c\\nd\"} 7\n"
            "vez_router_relayed_bytes_total{group=\"plain\",kind=\"x\"} 0\n"
            "# HELP vez_router_members Members\n"
            "# TYPE vez_router_members gauge\n"
            "vez_router_members 3\n");
}

}  // namespace
}  // namespace vez::metrics
