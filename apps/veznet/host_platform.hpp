// The one place where the node picks its operating system's command set; the
// device and interface code share one interface (platform/posix) and the
// build links the system's implementation (platform/linux or platform/darwin).
#pragma once

#include "ifcfg/route_commands.hpp"
#include "platform/posix/interfaces.hpp"
#include "platform/posix/tun_device.hpp"

namespace vez::veznet {

#if defined(__APPLE__)
inline constexpr ifcfg::HostOs kHostOs = ifcfg::HostOs::kMacos;
#else
inline constexpr ifcfg::HostOs kHostOs = ifcfg::HostOs::kLinux;
#endif

}  // namespace vez::veznet
