// The key text "<mac>@<group>@<channel>" that keys the peer table, the
// channel's own key and envelope destinations (the MAC text is net::macText).
#pragma once

#include <cstdint>
#include <string>

namespace vez::wire {

// The group in unsigned decimal, the channel in signed decimal.
std::string keyText(const std::string& mac, std::uint64_t group, std::int32_t channel);

}  // namespace vez::wire
