/*
 * Encodes and parses STUN messages in memory. Encoding fills a Packet with attributes, and
 * encodePacket then writes it in one pass, which works because the total length is added up before
 * the header goes out. Parsing restores the padding of each value, so a parsed attribute has the
 * same shape as one from makeAttribute. For the XOR types, encodeAddress and decodeAddress mask
 * port and address with the transaction ID, so both sides need the same ID.
 */
#include "stun/message.hpp"

#include <zlib.h>

#include <algorithm>

#include "base/byte_reader.hpp"
#include "base/byte_writer.hpp"
#include "net/ip_address.hpp"

namespace vez::stun {

namespace {

// Rounds up to a multiple of 4: 10 gives 12, while 12 stays 12.
std::size_t padded(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

Attribute makeAttribute(std::uint16_t type, base::Bytes value) {
  Attribute a;
  a.types = type;
  // Taken before the resize below, so the declared length leaves out the padding.
  a.length = static_cast<std::uint16_t>(value.size());
  value.resize(padded(value.size()), 0);
  a.value = std::move(value);
  return a;
}

base::Bytes u32Bytes(std::uint32_t v) {
  base::Bytes out;
  base::ByteWriter(out).u32be(v);
  return out;
}

bool isXorForm(std::uint16_t type) {
  return type == kAttrXorMappedAddress || type == kAttrXorMappedAddressOld;
}

// The length written is the caller's sum, not packet.length, which encoding ignores. It excludes
// the 20 header bytes.
void writeHeader(base::ByteWriter& w, const Packet& packet, std::size_t attributeBytes) {
  w.u16be(packet.types);
  w.u16be(static_cast<std::uint16_t>(attributeBytes));
  w.bytes(packet.transID);
}

}  // namespace

const Attribute* Packet::find(std::uint16_t type) const {
  for (const auto& a : attributes) {
    if (a.types == type) return &a;
  }
  return nullptr;
}

std::string Host::TransportAddr() const {
  if (ip.find(':') != std::string::npos) return "[" + ip + "]:" + std::to_string(port);
  return ip + ":" + std::to_string(port);
}

TransactionId makeTransactionId(std::span<const std::uint8_t, 12> random) {
  TransactionId id{};
  base::Bytes cookie = u32Bytes(kMagicCookie);
  std::copy(cookie.begin(), cookie.end(), id.begin());
  std::copy(random.begin(), random.end(), id.begin() + 4);
  return id;
}

base::Bytes encodePacket(const Packet& packet, bool withFingerprint) {
  // A fingerprint takes 8 bytes: 4 for type and length, 4 for the CRC.
  std::size_t attributeBytes = withFingerprint ? 8 : 0;
  for (const auto& a : packet.attributes) attributeBytes += 4 + padded(a.value.size());
  base::Bytes out;
  out.reserve(kHeaderBytes + attributeBytes);
  base::ByteWriter w(out);
  writeHeader(w, packet, attributeBytes);
  for (const auto& a : packet.attributes) {
    w.u16be(a.types);
    w.u16be(a.length);
    w.bytes(a.value);
    // Adds nothing when the value is already padded, as makeAttribute leaves it; a 5-byte value
    // set by hand would get 3 zeros.
    out.resize(out.size() + padded(a.value.size()) - a.value.size(), 0);
  }
  if (withFingerprint) {
    // Must run before the fingerprint's own bytes are appended, because the CRC covers whatever
    // out holds at this point.
    const auto crc = static_cast<std::uint32_t>(crc32(0L, out.data(), static_cast<uInt>(out.size())));
    w.u16be(kAttrFingerprint);
    w.u16be(4);
    w.u32be(crc ^ kFingerprintXor);
  }
  return out;
}

base::Bytes encodeBindingRequest(const TransactionId& id, bool changeIP, bool changePort) {
  Packet request;
  request.types = kBindingRequest;
  request.transID = id;
  // The length counts the two padding bytes of the name (12, not 10).
  base::Bytes software = base::toBytes(kSoftwareName);
  software.resize(12, 0);
  request.attributes.push_back(makeAttribute(kAttrSoftware, std::move(software)));
  if (changeIP || changePort) {
    // Both changes together give 0x04 | 0x02 = 0x06.
    const std::uint32_t flags = (changeIP ? kChangeIpFlag : 0) | (changePort ? kChangePortFlag : 0);
    request.attributes.push_back(makeAttribute(kAttrChangeRequest, u32Bytes(flags)));
  }
  return encodePacket(request, true);
}

base::Result<Packet> parsePacket(base::ByteView datagram) {
  if (datagram.size() < kHeaderBytes) return base::makeError(std::string(kErrTooShort));
  if (datagram.size() > kMaxMessageBytes) return base::makeError(std::string(kErrTooLong));
  base::ByteReader r(datagram);
  Packet packet;
  // The size check above guarantees the 20 header bytes, so these reads are dereferenced without a
  // test.
  packet.types = *r.u16be();
  packet.length = *r.u16be();
  auto id = *r.take(16);
  std::copy(id.begin(), id.end(), packet.transID.begin());
  // The loop follows the bytes received, not the length field of the header, which is stored but
  // not compared. A tail of 1 to 3 bytes cannot hold an attribute header and is ignored.
  while (r.remaining() >= 4) {
    Attribute a;
    a.types = *r.u16be();
    a.length = *r.u16be();
    auto value = r.take(a.length);
    // A value running past the end of the datagram rejects the whole message, including attributes
    // already read.
    if (!value) return base::makeError(std::string(kErrFormat));
    a.value.assign(value->begin(), value->end());
    a.value.resize(padded(a.length), 0);
    // The padding may be missing at the very end; what is there is skipped.
    (void)r.skip(std::min(padded(a.length) - a.length, r.remaining()));
    packet.attributes.push_back(std::move(a));
  }
  return packet;
}

base::Result<Host> decodeAddress(const Attribute& attribute, const TransactionId& transID) {
  const auto& v = attribute.value;
  // The second test guards attributes not built here, whose value may be shorter than the declared
  // length.
  if (attribute.length < 4 || v.size() < attribute.length) return base::makeError(std::string(kErrFormat));
  const bool v4 = v[1] == kFamilyV4;
  const std::size_t addressBytes = v4 ? 4 : 16;
  if (attribute.length < 4 + addressBytes) return base::makeError(std::string(kErrFormat));
  std::uint16_t port = static_cast<std::uint16_t>((v[2] << 8) | v[3]);
  std::array<std::uint8_t, 16> ip{};
  std::copy_n(v.begin() + 4, addressBytes, ip.begin());
  if (isXorForm(attribute.types)) {
    // Starts from the first two ID bytes, which are 0x21 0x12 in IDs from makeTransactionId: a
    // port field of 0x3E82 decodes to 0x1F90, port 8080. The address is masked from the start of
    // the ID as well, so IPv6 uses all 16 bytes.
    port ^= static_cast<std::uint16_t>((transID[0] << 8) | transID[1]);
    for (std::size_t i = 0; i < addressBytes; ++i) ip[i] ^= transID[i];
  }
  Host host;
  host.family = v4 ? kFamilyV4 : kFamilyV6;
  host.ip = net::IPAddress::fromBytes(ip.data(), addressBytes).String();
  host.port = port;
  return host;
}

base::Result<Attribute> encodeAddress(std::uint16_t type, const std::string& ipText, std::uint16_t port,
                                      const TransactionId& transID) {
  const auto ip = net::IPAddress::parse(ipText);
  if (!ip) return base::makeError("not an IP address: " + ipText);
  base::Bytes value{0, ip->isV4() ? kFamilyV4 : kFamilyV6, static_cast<std::uint8_t>(port >> 8),
                    static_cast<std::uint8_t>(port)};
  value.insert(value.end(), ip->data(), ip->data() + ip->size());
  if (isXorForm(type)) {
    value[2] ^= transID[0];
    value[3] ^= transID[1];
    for (std::size_t i = 0; i < ip->size(); ++i) value[4 + i] ^= transID[i];
  }
  return makeAttribute(type, std::move(value));
}

std::uint32_t changeFlags(const Packet& packet) {
  const Attribute* a = packet.find(kAttrChangeRequest);
  // With a length of at least 4, a parsed value holds the four bytes indexed below.
  if (!a || a->length < 4) return 0;
  return (std::uint32_t{a->value[0]} << 24) | (std::uint32_t{a->value[1]} << 16) |
         (std::uint32_t{a->value[2]} << 8) | a->value[3];
}

}  // namespace vez::stun
