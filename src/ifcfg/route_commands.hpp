// Route commands as argument vectors. Addresses arrive parsed (host byte
// order), so the texts placed in a command are always well-formed numbers.
#pragma once

#include <cstdint>
#include <string>

#include "base/command_runner.hpp"

namespace vez::ifcfg {

// Which system's command set to build; the caller (apps) decides.
enum class HostOs { kLinux, kMacos };

struct Ipv4Route {
  std::uint32_t network = 0;  // host bits may be set; commands clear them
  int prefixLength = 0;       // 0..32
  std::uint32_t gateway = 0;
};

// "10.8.0.1" from 0x0a080001.
std::string ipv4Text(std::uint32_t address);
// 255.255.255.0 for 24; lengths outside 0..32 are clamped.
std::uint32_t prefixMask(int prefixLength);

// Linux: ip route replace <base>/<len> via <gw> (replace: re-running is harmless).
// macOS: route -n add -net <base> -netmask <dotted mask> <gw>.
base::CommandLine routeAddCommand(HostOs os, const Ipv4Route& route);

}  // namespace vez::ifcfg
