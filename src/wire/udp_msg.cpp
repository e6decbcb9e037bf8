/*
 * Encodes and decodes the message envelope for an owning and a viewing record. Both decode through
 * decodeInto, where the field's type selects the assignField overload that copies the data or
 * points into the input. Encoding has a single writer, UdpMsgView::ToBytes, which UdpMsg reaches
 * through view(). Each FromBytes empties its record first, because decodeInto leaves fields it
 * does not reach untouched.
 */
#include "wire/udp_msg.hpp"

#include "base/byte_reader.hpp"
#include "base/byte_writer.hpp"
#include "base/logger.hpp"
#include "net/mac_text.hpp"
#include "wire/key_text.hpp"
#include "wire/version.hpp"

namespace vez::wire {

namespace {

// The two view overloads store only pointer and length, tying the field to the input buffer; the
// Bytes and string overloads copy.
void assignField(base::ByteView& field, base::ByteView data) { field = data; }
void assignField(std::string_view& field, base::ByteView data) {
  field = std::string_view(reinterpret_cast<const char*>(data.data()), data.size());
}
void assignField(base::Bytes& field, base::ByteView data) { field.assign(data.begin(), data.end()); }
void assignField(std::string& field, base::ByteView data) {
  field.assign(reinterpret_cast<const char*>(data.data()), data.size());
}

// A signed 32-bit length and that many bytes; a length of 0 or less is an
// empty field. take() checks the length against what remains before any copy.
template <class Field>
base::Status readField(base::ByteReader& in, Field& field) {
  auto length = in.i32le();
  if (!length) return length.error();
  // This also keeps a negative length from becoming a huge size_t in the cast below.
  if (*length <= 0) {
    assignField(field, {});
    return base::okStatus();
  }
  auto data = in.take(static_cast<std::size_t>(*length));
  if (!data) return data.error();
  assignField(field, *data);
  return base::okStatus();
}

// Expects msg to be empty (see the two FromBytes).
template <class Msg>
base::Status decodeInto(base::ByteView bytes, Msg& msg) {
  base::ByteReader in(bytes);
  const std::int32_t version = ReadVersion(in);
  auto type = in.u8();
  if (!type) return type.error();
  msg.MsgType = static_cast<MessageType>(*type);
  if (auto s = readField(in, msg.Payload); !s) return s;
  auto low = in.u32le();
  if (!low) return low.error();
  // Version 0 leaves Group at 0, yet its word has to be read above because Cipherkey comes after
  // it.
  if (version >= 1) msg.Group = *low;
  if (auto s = readField(in, msg.Cipherkey); !s) return s;
  auto channel = in.i32le();
  if (!channel) return channel.error();
  msg.WorkChanID = *channel;
  if (auto s = readField(in, msg.Domain); !s) return s;
  if (version >= 2) {
    // A missing final word counts as 0: the group keeps its low half.
    const std::uint64_t high = in.u32le().valueOr(0);
    // With low word 5 and high word 1 the group is 4294967301.
    msg.Group = (high << 32) | *low;
  }
  return base::okStatus();
}

void writeField(base::ByteWriter& out, base::ByteView data) {
  out.i32le(static_cast<std::int32_t>(data.size()));
  out.bytes(data);
}

template <class Msg>
std::optional<Msg> decodeLogged(base::ByteView bytes) {
  Msg msg;
  if (auto s = msg.FromBytes(bytes); !s) {
    base::logItems("BytesToUdpMsg:", s.message());
    // The record may be partly filled at this point; dropping it means callers get a complete
    // message or none.
    return std::nullopt;
  }
  return msg;
}

}  // namespace

std::size_t UdpMsgView::encodedSize() const {
  // A 100-byte payload with empty Cipherkey and Domain gives 36 + 100 = 136.
  return kEnvelopeOverheadBytes + Payload.size() + Cipherkey.size() + Domain.size();
}

void UdpMsgView::ToBytes(base::Bytes& out) const {
  out.clear();
  out.reserve(encodedSize());
  base::ByteWriter w(out);
  WriteVersion(w, kCurrentFormatVersion);
  w.u8(static_cast<std::uint8_t>(MsgType));
  writeField(w, Payload);
  // The cast keeps the low 32 bits; the high half goes last, so the fields before it sit where a
  // version 1 reader of this layout expects them.
  w.u32le(static_cast<std::uint32_t>(Group));
  writeField(w, Cipherkey);
  w.i32le(WorkChanID);
  writeField(w, base::asBytes(Domain));
  w.u32le(static_cast<std::uint32_t>(Group >> 32));
}

base::Status UdpMsgView::FromBytes(base::ByteView bytes) {
  *this = UdpMsgView{};
  return decodeInto(bytes, *this);
}

std::string UdpMsgView::DestinationKey() const {
  // The size is tested before first() below, which must not be asked for more bytes than the
  // payload holds.
  if (MsgType != MessageType::DataPackage || Payload.size() < net::kMacBytes) return {};
  return keyText(net::macText(Payload.first(net::kMacBytes)), Group, WorkChanID);
}

std::string UdpMsgView::String() const {
  // Types without a name leave this empty, so their text starts with the comma.
  std::string out(messageTypeName(MsgType));
  out.push_back(',');
  out += base::toHex(Payload);
  return out;
}

// Encoding, destination key and debug text of UdpMsg all pass through this view, so both forms
// give the same results.
UdpMsgView UdpMsg::view() const { return UdpMsgView{Group, WorkChanID, MsgType, Payload, Cipherkey, Domain}; }

base::Bytes UdpMsg::ToBytes() const {
  base::Bytes out;
  ToBytes(out);
  return out;
}

base::Status UdpMsg::FromBytes(base::ByteView bytes) {
  // Cleared, not replaced, so a record reused across datagrams keeps the
  // capacity of its buffers.
  Group = 0;
  WorkChanID = 0;
  MsgType = MessageType::DataPackage;
  Payload.clear();
  Cipherkey.clear();
  Domain.clear();
  return decodeInto(bytes, *this);
}

std::optional<UdpMsg> BytesToUdpMsg(base::ByteView bytes) { return decodeLogged<UdpMsg>(bytes); }

std::optional<UdpMsgView> bytesToUdpMsgView(base::ByteView bytes) { return decodeLogged<UdpMsgView>(bytes); }

}  // namespace vez::wire
