// The one place where the node picks its operating system's device and
// interface code and command set; both offer the same interface.
#pragma once

#include "ifcfg/route_commands.hpp"

#if defined(__APPLE__)
#include "platform/darwin/interfaces.hpp"
#include "platform/darwin/tun_device.hpp"
#else
#include "platform/linux/interfaces.hpp"
#include "platform/linux/tun_device.hpp"
#endif

namespace vez::veznet {

#if defined(__APPLE__)
inline constexpr ifcfg::HostOs kHostOs = ifcfg::HostOs::kMacos;
#else
inline constexpr ifcfg::HostOs kHostOs = ifcfg::HostOs::kLinux;
#endif

}  // namespace vez::veznet
