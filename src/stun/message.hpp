// STUN messages as the NAT test sends and reads them: the binding request
// (SOFTWARE, optional CHANGE-REQUEST, FINGERPRINT), the tolerant parser of
// whatever comes back, and the address attributes in their plain and XOR
// forms. Pure byte work: every length is checked before it is read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace vez::stun {

inline constexpr std::uint16_t kBindingRequest = 0x0001;
inline constexpr std::uint16_t kBindingResponse = 0x0101;

inline constexpr std::uint16_t kAttrMappedAddress = 0x0001;
inline constexpr std::uint16_t kAttrChangeRequest = 0x0003;
inline constexpr std::uint16_t kAttrChangedAddress = 0x0005;
inline constexpr std::uint16_t kAttrXorMappedAddress = 0x0020;
inline constexpr std::uint16_t kAttrSoftware = 0x8022;
inline constexpr std::uint16_t kAttrXorMappedAddressOld = 0x8020;
inline constexpr std::uint16_t kAttrFingerprint = 0x8028;
inline constexpr std::uint16_t kAttrOtherAddress = 0x802C;

inline constexpr std::uint32_t kMagicCookie = 0x2112A442;
inline constexpr std::uint32_t kFingerprintXor = 0x5354554E;
inline constexpr std::uint32_t kChangeIpFlag = 0x04;
inline constexpr std::uint32_t kChangePortFlag = 0x02;

inline constexpr std::size_t kHeaderBytes = 20;
inline constexpr std::size_t kMaxMessageBytes = 65535 + kHeaderBytes;
inline constexpr std::string_view kSoftwareName = "StunClient";

// Parse error texts, as the test reports them.
inline constexpr std::string_view kErrTooShort = "Received data length too short.";
inline constexpr std::string_view kErrTooLong = "Received data length too long.";
inline constexpr std::string_view kErrFormat = "Received data format mismatch.";

using TransactionId = std::array<std::uint8_t, 16>;  // magic cookie + 12 random bytes

struct Attribute {
  std::uint16_t types = 0;
  std::uint16_t length = 0;  // as declared, before padding
  base::Bytes value;         // padded with zeros to a multiple of 4
};

struct Packet {
  std::uint16_t types = 0;
  std::uint16_t length = 0;
  TransactionId transID{};
  std::vector<Attribute> attributes;

  const Attribute* find(std::uint16_t type) const;
};

// An address carried in an attribute. family: 1 IPv4, 2 IPv6.
struct Host {
  std::uint16_t family = 0;
  std::string ip;
  std::uint16_t port = 0;

  // ip:port, or [ip]:port when the IP text contains ':'.
  std::string TransportAddr() const;
  std::string String() const { return TransportAddr(); }
  friend bool operator==(const Host&, const Host&) = default;
};

// Address families of the attribute byte (anything but 1 reads as IPv6).
inline constexpr std::uint8_t kFamilyV4 = 1;
inline constexpr std::uint8_t kFamilyV6 = 2;

// Binding request with transaction ID id; change flags add CHANGE-REQUEST.
base::Bytes encodeBindingRequest(const TransactionId& id, bool changeIP, bool changePort);
// Any message: header, attributes in order, each padded; when withFingerprint,
// FINGERPRINT last (CRC-32 over everything before it, length already counting it).
base::Bytes encodePacket(const Packet& packet, bool withFingerprint);

// Parses a received datagram. Errors carry the texts above.
base::Result<Packet> parsePacket(base::ByteView datagram);

// Reads an address attribute (plain or XOR form, by its type). A value
// shorter than its family needs (8 bytes IPv4, 20 IPv6) is kErrFormat.
base::Result<Host> decodeAddress(const Attribute& attribute, const TransactionId& transID);
// An address attribute of the given type for ip:port (XOR forms by type).
// Fails when ip is not an IP literal.
base::Result<Attribute> encodeAddress(std::uint16_t type, const std::string& ip, std::uint16_t port,
                                      const TransactionId& transID);

// The 32-bit CHANGE-REQUEST value; 0 when absent or malformed.
std::uint32_t changeFlags(const Packet& packet);

// A fresh transaction ID: the magic cookie, then 12 bytes of random.
TransactionId makeTransactionId(std::span<const std::uint8_t, 12> random);

}  // namespace vez::stun
