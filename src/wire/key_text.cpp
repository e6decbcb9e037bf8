/*
 * Joins the three key parts with "@", inserting the MAC text unchecked.
 */
#include "wire/key_text.hpp"

#include <fmt/format.h>

namespace vez::wire {

std::string keyText(const std::string& mac, std::uint64_t group, std::int32_t channel) {
  return fmt::format("{}@{}@{}", mac, group, channel);
}

}  // namespace vez::wire
