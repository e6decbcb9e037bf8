/*
 * Checks the STUN message code byte by byte against fixed hex, including the published RFC 5769
 * response. Requests are encoded with a known transaction ID so that the whole datagram can be
 * compared. In the other direction, datagrams go through parsePacket, whose attributes are then
 * read by decodeAddress or by readResponse, which picks the mapped and the alternate address. The
 * last tests pin the text forms used for showing responses and raw bytes.
 */
#include "stun/message.hpp"

#include <gtest/gtest.h>

#include "../wire/hex.hpp"
#include "stun/hex_dump.hpp"
#include "stun/response.hpp"

namespace vez::stun {
namespace {

using testing::hex;

// The ID has 16 bytes: the magic cookie 2112a442 and then the 12 given bytes 00 to 0b, as the
// expected requests below show.
TransactionId countingId() {
  const std::array<std::uint8_t, 12> random{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  return makeTransactionId(random);
}

// The response of RFC 5769 section 2.2 (IPv4 mapped address 192.0.2.1:32853).
const base::Bytes kVectorResponse = hex(
    "0101003c 2112a442 b7e7a701 bc34d686 fa87dfae 8022000b 74657374 20766563 746f7220"
    " 00200008 0001a147 e112a643 00080014 2b91f599 fd9e90c3 8c7489f9 2af9ba53 f06be7d7 80280004 c07d4c96");

TEST(StunRequest, BindingRequestsCarrySoftwareChangeFlagsAndFingerprint) {
  struct Case {
    bool changeIP, changePort;
    const char* bytes;
  };
  // The header length follows the attributes: 16 bytes of software and 8 of fingerprint make 24
  // (0x18), and a change request adds 8 to give 32 (0x20). Its flags are 4 for the IP and 2 for
  // the port, so both together are 6. The fingerprint covers what precedes it and so differs in
  // each case.
  const Case cases[] = {
      {false, false,
       "00010018 2112a442 000102030405060708090a0b 8022000c 5374756e436c69656e740000 80280004 d3997477"},
      {true, true,
       "00010020 2112a442 000102030405060708090a0b 8022000c 5374756e436c69656e740000 00030004 00000006"
       " 80280004 36ce80ed"},
      {false, true,
       "00010020 2112a442 000102030405060708090a0b 8022000c 5374756e436c69656e740000 00030004 00000002"
       " 80280004 31a344f4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodeBindingRequest(countingId(), c.changeIP, c.changePort), hex(c.bytes)) << c.bytes;
  }
}

TEST(StunRequest, FingerprintMatchesThePublishedVector) {
  auto parsed = parsePacket(kVectorResponse);
  ASSERT_TRUE(parsed.ok());
  Packet withoutFingerprint = *parsed;
  // Drops the fingerprint, which is the last attribute, so that encodePacket has to compute it
  // anew.
  withoutFingerprint.attributes.pop_back();
  // The attribute's length stays 11 while the value holds 12 bytes. The padding byte is part of
  // what the fingerprint covers, so a zero there would give another checksum than the published
  // one.
  withoutFingerprint.attributes[0].value = base::toBytes("test vector ");  // its padding is a space
  EXPECT_EQ(encodePacket(withoutFingerprint, true), kVectorResponse);
}

TEST(StunParse, VectorResponseGivesItsMappedAddress) {
  auto parsed = parsePacket(kVectorResponse);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->types, kBindingResponse);
  // Message integrity and fingerprint stay in the list as ordinary attributes beside the software
  // name and the mapped address.
  EXPECT_EQ(parsed->attributes.size(), 4u);
  auto response = readResponse(*parsed, "203.0.113.1:3478");
  ASSERT_TRUE(response.ok());
  ASSERT_TRUE(response->mappedAddr);
  EXPECT_EQ(response->mappedAddr->String(), "192.0.2.1:32853");
  EXPECT_EQ(response->mappedAddr->family, kFamilyV4);
  EXPECT_FALSE(response->alternate());
}

TEST(StunParse, LengthsAndAttributeBounds) {
  // The length field stays 0 even where a case appends attributes, so these cases also show that
  // parsing goes by the real size of the datagram.
  const std::string header = "0101 0000 2112a442 000102030405060708090a0b";
  struct Case {
    const char* name;
    base::Bytes datagram;
    std::string_view error;  // empty: parses
    std::size_t attributes = 0;
  };
  // 19 bytes is one less than the 20-byte header. The attribute that runs past the end claims 8
  // bytes and has 4. A last value may lack its padding, and a rest shorter than the 4-byte
  // attribute header is dropped without an error.
  const Case cases[] = {
      {"19 bytes", base::Bytes(kVectorResponse.begin(), kVectorResponse.begin() + 19), kErrTooShort},
      {"header only", hex(header), {}},
      {"longer than any message", base::Bytes(kMaxMessageBytes + 1, 0), kErrTooLong},
      {"attribute runs past the end", hex(header + " 0001 0008 00010000"), kErrFormat},
      {"value without its padding at the end", hex(header + " 8022 0003 616263"), {}, 1},
      {"three trailing bytes are ignored", hex(header + " 8022 0000 aabbcc"), {}, 1},
  };
  for (const auto& c : cases) {
    auto parsed = parsePacket(c.datagram);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed.ok()) << c.name << ": " << parsed.message();
      EXPECT_EQ(parsed->attributes.size(), c.attributes) << c.name;
    } else {
      ASSERT_FALSE(parsed.ok()) << c.name;
      EXPECT_EQ(parsed.message(), c.error) << c.name;
    }
  }
}

TEST(StunAddress, XorFormsOfBothFamiliesDecode) {
  // RFC 5769 transaction ID and its IPv6 mapped address.
  TransactionId id{};
  const auto idBytes = hex("2112a442 b7e7a701 bc34d686 fa87dfae");
  std::copy(idBytes.begin(), idBytes.end(), id.begin());
  // The port is XORed with the first two bytes of the cookie: a147 ^ 2112 = 8055, which is 32853.
  // An IPv6 address is XORed with all 16 bytes of the ID, so the cookie must be part of it.
  Attribute six{kAttrXorMappedAddress, 20, hex("0002a147 0113a9fa a5d3f179 bc25f4b5 bed2b9d9")};
  auto host = decodeAddress(six, id);
  ASSERT_TRUE(host.ok());
  EXPECT_EQ(host->String(), "[2001:db8:1234:5678:11:2233:4455:6677]:32853");
  EXPECT_EQ(host->family, kFamilyV6);

  // A round trip for the XOR and the plain types: encoder and decoder must agree, by type alone,
  // on whether the value is XORed.
  for (auto type : {kAttrXorMappedAddress, kAttrXorMappedAddressOld, kAttrMappedAddress, kAttrOtherAddress}) {
    for (const char* ip : {"198.51.100.7", "2001:db8::9"}) {
      auto attribute = encodeAddress(type, ip, 40000, id);
      ASSERT_TRUE(attribute.ok());
      auto back = decodeAddress(*attribute, id);
      ASSERT_TRUE(back.ok()) << type << " " << ip;
      EXPECT_EQ(back->ip, ip);
      EXPECT_EQ(back->port, 40000);
    }
  }
}

TEST(StunAddress, ValuesShorterThanTheirFamilyNeedsAreFormatErrors) {
  const TransactionId id = countingId();
  struct Case {
    std::uint16_t length;
    const char* value;
  };
  // Family and port take 4 bytes, so IPv4 needs 8 in all and IPv6 needs 20. The cases with 7 and
  // 19 are one short, and the one with 8 would do for IPv4 but names the IPv6 family.
  const Case cases[] = {
      {0, ""},
      {3, "000100"},
      {7, "00010050 c0000200"},
      {8, "00020050 00000000"},
      {19, "00020050 00000000 00000000 00000000"},
  };
  for (const auto& c : cases) {
    for (auto type : {kAttrMappedAddress, kAttrXorMappedAddress}) {
      base::Bytes value = hex(c.value);
      // Pads the value to a multiple of four, as a parsed one would be: 7 becomes (7 + 3) & ~3 =
      // 8. The buffer is then long enough for IPv4, so the decoder has to go by the length field
      // to refuse it.
      value.resize((value.size() + 3) & ~std::size_t{3}, 0);
      auto host = decodeAddress(Attribute{type, c.length, value}, id);
      ASSERT_FALSE(host.ok()) << c.value;
      EXPECT_EQ(host.message(), kErrFormat);
    }
  }
  // Exactly long enough is fine.
  EXPECT_TRUE(decodeAddress(Attribute{kAttrMappedAddress, 8, hex("00010050 c0000201")}, id).ok());
}

TEST(StunResponse, MappedAddressPreferenceAndAlternate) {
  const TransactionId id = countingId();
  auto attr = [&](std::uint16_t type, const char* ip, std::uint16_t port) {
    return *encodeAddress(type, ip, port, id);
  };
  struct Case {
    const char* name;
    std::vector<Attribute> attributes;
    const char* mapped;
    const char* alternate;
  };
  // Where several forms are present, the preferred one is not listed first, so the choice must
  // depend on the type and not on the position. The last part of each address equals its port,
  // which makes the winner easy to see.
  const Case cases[] = {
      {"both XOR forms: 0x0020 wins",
       {attr(kAttrXorMappedAddressOld, "192.0.2.8", 8), attr(kAttrXorMappedAddress, "192.0.2.20", 20),
        attr(kAttrMappedAddress, "192.0.2.1", 1)},
       "192.0.2.20:20",
       nullptr},
      {"older XOR code before the plain form",
       {attr(kAttrMappedAddress, "192.0.2.1", 1), attr(kAttrXorMappedAddressOld, "192.0.2.8", 8)},
       "192.0.2.8:8",
       nullptr},
      {"plain form alone", {attr(kAttrMappedAddress, "192.0.2.1", 1)}, "192.0.2.1:1", nullptr},
      {"CHANGED-ADDRESS before OTHER-ADDRESS",
       {attr(kAttrOtherAddress, "198.51.100.3", 3), attr(kAttrChangedAddress, "198.51.100.2", 2)},
       nullptr,
       "198.51.100.2:2"},
      {"OTHER-ADDRESS alone", {attr(kAttrOtherAddress, "198.51.100.3", 3)}, nullptr, "198.51.100.3:3"},
  };
  for (const auto& c : cases) {
    Packet packet;
    packet.transID = id;
    packet.attributes = c.attributes;
    // Encoded and parsed again, so that readResponse gets its attributes as they would come from
    // the network.
    auto parsed = parsePacket(encodePacket(packet, false));
    ASSERT_TRUE(parsed.ok());
    auto response = readResponse(*parsed, "203.0.113.1:3478");
    ASSERT_TRUE(response.ok()) << c.name;
    EXPECT_EQ(response->mappedAddr ? response->mappedAddr->String() : "none", c.mapped ? c.mapped : "none")
        << c.name;
    EXPECT_EQ(response->alternate() ? response->alternate()->String() : "none",
              c.alternate ? c.alternate : "none")
        << c.name;
  }
}

TEST(StunResponse, TextForm) {
  EXPECT_EQ(responseText(nullptr), "Nil");
  Response r;
  r.serverAddr = "203.0.113.1:3478";
  // The text form shows the mapped address as "local". The changed address is left unset and must
  // appear as <nil>.
  r.mappedAddr = Host{kFamilyV6, "2001:db8::1", 5};
  r.otherAddr = Host{kFamilyV4, "203.0.113.2", 3479};
  EXPECT_EQ(responseText(&r),
            "{packet nil: false, local: [2001:db8::1]:5, remote: 203.0.113.1:3478, changed: <nil>, other: "
            "203.0.113.2:3479, identical: false}");
}

// 18 bytes give one full row and one of two bytes. The short row is filled with spaces so that its
// text column lines up, and bytes that can't be printed appear as dots.
TEST(StunHexDump, CanonicalRows) {
  EXPECT_EQ(hexDump(hex("00010018 2112a442 5374756e 436c6965 6e74")),
            "00000000  00 01 00 18 21 12 a4 42  53 74 75 6e 43 6c 69 65  |....!..BStunClie|\n"
            "00000010  6e 74                                             |nt|\n");
}

}  // namespace
}  // namespace vez::stun
