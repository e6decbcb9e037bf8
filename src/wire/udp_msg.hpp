// The message envelope: one UdpMsg is the data of one transport datagram.
//
// Layout (little-endian), always written as format version 2:
//   "version" | i32 version | u8 MsgType | i32 P | Payload | u32 low(Group)
//   | i32 K | Cipherkey | i32 WorkChanID | i32 D | Domain | u32 high(Group)
// Versions 1 (no final word) and 0 (no prefix, group word ignored) are read.
//
// Two forms share one codec: UdpMsg owns its fields; UdpMsgView points into
// buffers owned by the caller, so the data path can decode a DataPackage
// without copying the frame and encode one straight from the frame buffer.
//
// Faults: decoding bad bytes is an ordinary error (the reader's "EOF"); a
// length larger than what remains fails before anything is allocated. There
// is nothing else to catch: the only failure left is running out of memory,
// which propagates to the guarded task that owns the call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "wire/message_type.hpp"

namespace vez::wire {

// Fixed part of an encoded envelope: prefix, type, three lengths, channel and
// the two group words. Encoded size = kEnvelopeOverheadBytes + P + K + D.
inline constexpr std::size_t kEnvelopeOverheadBytes = 36;

struct UdpMsgView {
  std::uint64_t Group = 0;
  std::int32_t WorkChanID = 0;
  MessageType MsgType = MessageType::DataPackage;
  base::ByteView Payload;
  base::ByteView Cipherkey;
  std::string_view Domain;

  std::size_t encodedSize() const;
  // Clears out and writes the version-2 form; reuses out's capacity, so a
  // buffer kept by the caller makes steady-state encoding allocation-free.
  // out must not hold the viewed fields. Each field must be under 2 GiB (the
  // lengths are 32-bit); fields of real datagrams are far below that.
  void ToBytes(base::Bytes& out) const;
  // Decodes from bytes, which must outlive this view. Starts from an empty
  // record; on error the fields read so far keep their values.
  base::Status FromBytes(base::ByteView bytes);
  std::string DestinationKey() const;
  std::string String() const;
};

struct UdpMsg {
  std::uint64_t Group = 0;
  std::int32_t WorkChanID = 0;
  MessageType MsgType = MessageType::DataPackage;
  base::Bytes Payload;
  base::Bytes Cipherkey;
  std::string Domain;

  // A view of this record's fields; valid while the record is unchanged.
  UdpMsgView view() const;

  base::Bytes ToBytes() const;
  void ToBytes(base::Bytes& out) const { view().ToBytes(out); }
  // As UdpMsgView::FromBytes, copying the fields (reusing their capacity).
  base::Status FromBytes(base::ByteView bytes);
  // Key text of the destination MAC (payload bytes 0-5), Group and
  // WorkChanID for a DataPackage with at least 6 payload bytes; else empty.
  std::string DestinationKey() const { return view().DestinationKey(); }
  // "<type name>,<payload hex>", for debug lines.
  std::string String() const { return view().String(); }

  friend bool operator==(const UdpMsg&, const UdpMsg&) = default;
};

// Decodes a received datagram. On failure writes the log line
// "BytesToUdpMsg: <error>" and returns nothing.
std::optional<UdpMsg> BytesToUdpMsg(base::ByteView bytes);
// The same without copying; the view points into bytes.
std::optional<UdpMsgView> bytesToUdpMsgView(base::ByteView bytes);

}  // namespace vez::wire
