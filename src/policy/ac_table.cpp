/*
 * Decides whether a frame may pass by comparing one of its ports with lists parsed from text.
 * InitPort turns four texts into the lists, splitting at commas and then at hyphens; CanPortOut
 * and CanPortIn extract the packet, pick the list for its protocol and direction and look for a
 * range holding the port. Whatever has no filled list to be judged by passes: frames that yield no
 * IP packet, other protocols, and protocols whose list is empty.
 */
#include "policy/ac_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "base/logger.hpp"
#include "base/result.hpp"

namespace vez::policy {

namespace {

// Keeps empty parts and so returns at least one: "80,,81" gives "80", "" and "81". The parts are
// views into text, which must outlive them.
std::vector<std::string_view> splitAt(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto pos = text.find(sep, start);
    parts.push_back(text.substr(start, pos == std::string_view::npos ? pos : pos - start));
    if (pos == std::string_view::npos) return parts;
    start = pos + 1;
  }
}

// Decimal digits with an optional "+"; no spaces, nothing else.
base::Result<std::uint64_t> parsePortNumber(std::string_view part) {
  std::string_view digits = part;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) {
    return base::makeError(fmt::format("parsing \"{}\": value out of range", part));
  }
  // from_chars stops at the first character that is no digit without reporting an error, so end
  // must be checked: "80x" would otherwise read as 80.
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) {
    return base::makeError(fmt::format("parsing \"{}\": invalid syntax", part));
  }
  return value;
}

// An empty half fails as a number, so "80-" is logged and dropped as a whole.
std::optional<PortRange> parseItem(std::string_view item) {
  const auto parts = splitAt(item, '-');
  if (parts.size() > 2) return std::nullopt;
  std::uint64_t numbers[2] = {0, 0};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto number = parsePortNumber(parts[i]);
    if (!number) {
      base::logItems("port ", fmt::format("[{}]", fmt::join(parts, " ")), " format error:", number.message());
      return std::nullopt;
    }
    numbers[i] = *number;
  }
  if (parts.size() == 1) return PortRange{numbers[0], numbers[0]};
  // Sorted so that "803-801" covers 801 to 803; with the bounds reversed, matches would accept
  // nothing.
  return PortRange{std::min(numbers[0], numbers[1]), std::max(numbers[0], numbers[1])};
}

// Only TCP and UDP take part; other protocols, and lists left empty, pass.
const PortList* listFor(std::string_view protocol, const PortList& tcp, const PortList& udp) {
  if (protocol == "TCP") return &tcp;
  if (protocol == "UDP") return &udp;
  return nullptr;
}

bool passes(const PortList* list, std::uint16_t port) {
  if (list == nullptr || list->empty()) return true;
  return std::any_of(list->begin(), list->end(), [port](const PortRange& r) { return r.matches(port); });
}

std::optional<tap::IPPackage> packetOf(base::ByteView frame) {
  return tap::EtherNetPackage(frame).IPPackage();
}

}  // namespace

PortList parsePortList(std::string_view text) {
  PortList list;
  // Without this, splitAt would return one empty item, which parseItem would log as a format
  // error.
  if (text.empty()) return list;
  for (std::string_view item : splitAt(text, ',')) {
    if (auto range = parseItem(item)) list.push_back(*range);
  }
  return list;
}

void AcTable::InitPort(std::string_view tcpIn, std::string_view tcpOut, std::string_view udpIn,
                       std::string_view udpOut) {
  tcpinports_ = parsePortList(tcpIn);
  tcpoutports_ = parsePortList(tcpOut);
  udpinports_ = parsePortList(udpIn);
  udpoutports_ = parsePortList(udpOut);
}

bool AcTable::allowsOut(const tap::PortInfo& info) const {
  return passes(listFor(info.protocol, tcpoutports_, udpoutports_), info.port);
}

bool AcTable::allowsIn(const tap::PortInfo& info) const {
  return passes(listFor(info.protocol, tcpinports_, udpinports_), info.port);
}

bool AcTable::CanPortOut(base::ByteView frame, bool logRefusal) const {
  const auto packet = packetOf(frame);
  if (!packet) return true;
  if (allowsOut(packet->SourcePort())) return true;
  if (logRefusal) base::debugItems("不符合出口开放策略，包丢弃。");
  return false;
}

bool AcTable::CanPortIn(base::ByteView frame, bool logRefusal) const {
  const auto packet = packetOf(frame);
  if (!packet) return true;
  const tap::PortInfo info = packet->DestinationPort();
  if (allowsIn(info)) return true;
  if (logRefusal) base::debugItems("act.CanPortIn failed.", info.port, "/", info.protocol);
  return false;
}

}  // namespace vez::policy
