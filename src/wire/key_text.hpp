// Texts built from hardware addresses: the MAC text (lowercase hex pairs
// joined by ":") and the key text "<mac>@<group>@<channel>" that keys the
// peer table, the channel's own key and envelope destinations.
#pragma once

#include <cstdint>
#include <string>

#include "base/bytes.hpp"

namespace vez::wire {

// "0a:1b:2c:3d:4e:5f"; the empty address gives the empty text.
std::string macText(base::ByteView mac);

// The group in unsigned decimal, the channel in signed decimal.
std::string keyText(const std::string& mac, std::uint64_t group, std::int32_t channel);

}  // namespace vez::wire
