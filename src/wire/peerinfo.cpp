#include "wire/peerinfo.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "base/byte_reader.hpp"
#include "base/byte_writer.hpp"
#include "net/mac_text.hpp"
#include "wire/key_text.hpp"
#include "wire/version.hpp"

namespace vez::wire {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
// Times from the wire are clamped to about +-126 years around 1970, so that
// any two of them (and "now") can be subtracted in nanoseconds without
// overflow. Real records carry times well inside this range.
constexpr std::int64_t kWireSecondsLimit = 4'000'000'000;

struct UnixTime {
  std::int64_t seconds;
  std::int64_t nanos;  // 0 .. 999'999'999
};

UnixTime toUnix(base::WallTime t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::int64_t seconds = ns / kNanosPerSecond;
  std::int64_t nanos = ns % kNanosPerSecond;
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    --seconds;
  }
  return {seconds, nanos};
}

base::WallTime fromUnix(std::int64_t seconds, std::int64_t nanos) {
  // Out-of-range nanoseconds carry into the seconds, as a time library would.
  seconds = std::clamp(seconds, -kWireSecondsLimit, kWireSecondsLimit) + nanos / kNanosPerSecond;
  nanos %= kNanosPerSecond;
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    --seconds;
  }
  // Clamp the normalised time, so that writing it back gives the same time.
  if (seconds < -kWireSecondsLimit) {
    seconds = -kWireSecondsLimit;
    nanos = 0;
  } else if (seconds >= kWireSecondsLimit) {
    seconds = kWireSecondsLimit;
    nanos = 0;
  }
  const auto since = std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos);
  return base::WallTime{} + std::chrono::duration_cast<base::WallTime::duration>(since);
}

// Reads one field at a time; the first short read ends the record, after
// which every read reports false and assigns nothing.
class FieldReader {
 public:
  explicit FieldReader(base::ByteView bytes) : in_(bytes) {}

  base::ByteReader& reader() { return in_; }

  template <class T>
  bool number(T& out, base::Result<T> (base::ByteReader::*read)()) {
    auto value = (in_.*read)();
    if (!value) return false;
    out = *value;
    return true;
  }
  bool u32(std::uint32_t& out) { return number(out, &base::ByteReader::u32le); }
  bool i32(std::int32_t& out) { return number(out, &base::ByteReader::i32le); }
  bool i64(std::int64_t& out) { return number(out, &base::ByteReader::i64le); }
  bool flag(bool& out) {
    std::uint8_t byte = 0;
    if (!number(byte, &base::ByteReader::u8)) return false;
    out = byte != 0;
    return true;
  }
  // A signed 32-bit length and that many bytes; 0 or less is empty. A
  // length beyond the data ends the record like any short read.
  bool view(base::ByteView& out) {
    std::int32_t length = 0;
    if (!i32(length)) return false;
    if (length <= 0) {
      out = {};
      return true;
    }
    auto data = in_.take(static_cast<std::size_t>(length));
    if (!data) return false;
    out = *data;
    return true;
  }
  bool text(std::string& out) {
    base::ByteView data;
    if (!view(data)) return false;
    out = base::toString(data);
    return true;
  }
  bool bytes(base::Bytes& out) {
    base::ByteView data;
    if (!view(data)) return false;
    out.assign(data.begin(), data.end());
    return true;
  }

 private:
  base::ByteReader in_;
};

bool readLocalURL(FieldReader& r, std::vector<std::string>& list) {
  std::int32_t count = 0;
  if (!r.i32(count)) return false;
  list.clear();
  // Each entry takes at least 4 bytes, so the loop ends with the data even
  // when the count is huge; nothing is reserved from the count.
  for (std::int32_t i = 0; i < count; ++i) {
    std::string entry;
    if (!r.text(entry)) return false;
    if (!entry.empty()) list.push_back(std::move(entry));
  }
  return true;
}

// Items 2 to 10 of the byte form.
bool readAddresses(FieldReader& r, Peerinfo& p, std::uint32_t& low) {
  if (!r.u32(low)) return false;
  p.Group = low;
  if (!r.text(p.UDPUrl) || !r.text(p.IP)) return false;
  std::int64_t seconds = 0;
  std::int64_t nanos = 0;
  if (!r.i64(seconds) || !r.i64(nanos)) return false;
  p.UpdateTime = fromUnix(seconds, nanos);
  return r.bytes(p.Publickey) && r.flag(p.CanDirectConnect) && readLocalURL(r, p.LocalURL);
}

// Items 11 to 22.
void readIdentity(FieldReader& r, Peerinfo& p, std::int32_t version, std::uint32_t low) {
  std::int32_t mask = 0;
  if (!r.i32(p.WorkChanID) || !r.i32(mask)) return;
  p.Mask = mask;
  if (!r.flag(p.EnableAsymmetric) || !r.text(p.PeerID) || !r.bytes(p.Mac) || !r.i32(p.ProgramType)) return;
  std::int64_t reserved = 0;
  if (!r.i64(reserved)) return;
  p.ReservedTime = fromUnix(reserved, 0);
  if (version >= 2) {
    std::uint32_t high = 0;
    if (!r.u32(high)) return;
    p.Group = (std::uint64_t{high} << 32) | low;
  }
  std::int32_t nat = 0;
  if (!r.i32(nat)) return;
  p.NatType = static_cast<NATType>(nat);
  if (!r.text(p.StunHost) || !r.u32(p.ReservedNumber)) return;
  (void)r.text(p.ReservedText);
}

void writeField(base::ByteWriter& w, base::ByteView data) {
  w.i32le(static_cast<std::int32_t>(data.size()));
  w.bytes(data);
}

// Standard base64 with "=" padding ("\r" and "\n" skipped). Returns what
// decoded before the first invalid character, for the debug print.
std::string base64DecodePrefix(base::ByteView text) {
  auto value = [](std::uint8_t c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  std::uint32_t acc = 0;
  int have = 0;
  for (std::uint8_t c : text) {
    if (c == '\r' || c == '\n') continue;
    const int v = value(c);
    if (v < 0) break;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    if (++have == 4) {
      out.push_back(static_cast<char>(acc >> 16));
      out.push_back(static_cast<char>(acc >> 8));
      out.push_back(static_cast<char>(acc));
      acc = 0;
      have = 0;
    }
  }
  // A padded last group ("xx==" or "xxx=") still yields its 1 or 2 bytes.
  if (have == 2) out.push_back(static_cast<char>(acc >> 4));
  if (have == 3) {
    out.push_back(static_cast<char>(acc >> 10));
    out.push_back(static_cast<char>(acc >> 2));
  }
  return out;
}

}  // namespace

base::Bytes Peerinfo::ToBytes(const std::string& programID) {
  PeerID = programID;
  base::Bytes out;
  base::ByteWriter w(out);
  WriteVersion(w, kCurrentFormatVersion);
  w.u32le(static_cast<std::uint32_t>(Group));
  writeField(w, base::asBytes(UDPUrl));
  writeField(w, base::asBytes(IP));
  const UnixTime updated = toUnix(UpdateTime);
  w.i64le(updated.seconds);
  w.i64le(updated.nanos);
  writeField(w, Publickey);
  w.u8(CanDirectConnect ? 1 : 0);
  std::int32_t entries = 0;
  for (const auto& url : LocalURL) entries += url.empty() ? 0 : 1;
  w.i32le(entries);
  for (const auto& url : LocalURL) {
    if (!url.empty()) writeField(w, base::asBytes(url));
  }
  w.i32le(WorkChanID);
  w.i32le(static_cast<std::int32_t>(Mask));
  w.u8(EnableAsymmetric ? 1 : 0);
  writeField(w, base::asBytes(PeerID));
  writeField(w, Mac);
  w.i32le(ProgramType);
  w.i64le(toUnix(ReservedTime).seconds);
  w.u32le(static_cast<std::uint32_t>(Group >> 32));
  w.i32le(static_cast<std::int32_t>(NatType));
  writeField(w, base::asBytes(StunHost));
  w.u32le(ReservedNumber);
  writeField(w, base::asBytes(ReservedText));
  return out;
}

void Peerinfo::FromBytes(base::ByteView bytes) {
  FieldReader r(bytes);
  const std::int32_t version = ReadVersion(r.reader());
  std::uint32_t low = 0;
  if (!readAddresses(r, *this, low)) return;
  readIdentity(r, *this, version, low);
}

std::string Peerinfo::Key() const { return keyText(net::macText(Mac), Group, WorkChanID); }

std::string Peerinfo::String() const {
  const std::time_t seconds = toUnix(UpdateTime).seconds;
  std::tm local{};
  localtime_r(&seconds, &local);
  return fmt::format("{},{},{:04}-{:02}-{:02} {:02}:{:02}:{:02}", UDPUrl, IP, local.tm_year + 1900,
                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

std::string Peerinfo::PrintToString() const {
  return fmt::format(
      "Group:{}\n UDPUrl:{}\n IP:{}\n Publickey:{}\n LocalURL:[{}]\n WorkChanID:{}\n Mac:{}\n "
      "CanDirectConnet:{}",
      Group, UDPUrl, IP, base64DecodePrefix(Publickey), fmt::join(LocalURL, " "), WorkChanID,
      net::macText(Mac), CanDirectConnect);
}

}  // namespace vez::wire
