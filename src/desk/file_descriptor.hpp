// The file and slice descriptors that travel as JSON inside the file service's
// messages, with the checks a receiver applies to what a peer sends.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace vez::desk {

// Protocol-fixed: every slice but the last holds this many bytes.
inline constexpr std::int64_t kSliceBytes = 262'144;
// Progress values are 32-bit, so a file must stay below 4 GiB.
inline constexpr std::int64_t kMaxFileBytes = 4'294'967'296;

struct SliceDescriptor {
  std::int64_t Index = 0;
  std::int64_t Offset = 0;
  std::int64_t Length = 0;
  std::string Hash;  // SM3, 64 lowercase hexadecimal characters

  bool operator==(const SliceDescriptor&) const = default;
};

struct FileDescriptor {
  std::string FilePath;  // the sender's full path; the key of the file everywhere
  std::string FileName;
  std::int64_t FileSize = 0;
  std::string FileSizeDesp;
  std::string Sender;
  std::string FromIP;
  std::map<std::int64_t, SliceDescriptor> DataInfo;  // by slice number

  std::int64_t TotalSize() const;
};

// SM3 of data as 64 lowercase hexadecimal characters.
std::string HashSM3(base::ByteView data);
// HashSM3 of each slice, computed side by side where the CPU allows.
std::vector<std::string> HashSM3Each(std::span<const base::Bytes> slices);

// The last element of a path ("/" or "\\" separated); "" when there is none.
std::string lastPathElement(std::string_view path);

// "1000", "1.5K", "5.0M", "1.0G".
std::string fileSizeText(std::int64_t size);

nlohmann::json toJsonValue(const FileDescriptor& descriptor);
nlohmann::json toJsonValue(const SliceDescriptor& slice);
// The wire form, keys in the order the peers write them.
std::string ToJson(const FileDescriptor& descriptor);
std::string ToJson(const SliceDescriptor& slice);

// Decoding only checks types; an error names what is wrong.
base::Result<FileDescriptor> JsonToFileDescriptor(std::string_view text);
base::Result<SliceDescriptor> JsonToSliceDescriptor(std::string_view text);
base::Result<FileDescriptor> fileDescriptorFromJson(const nlohmann::json& value);

// What a receiver requires of an offer before it shows or fetches it: a name
// that is one plain path element, a size below kMaxFileBytes, and a slice
// table of contiguous slices of at most kSliceBytes that adds up to FileSize.
base::Status checkOffer(const FileDescriptor& descriptor);

}  // namespace vez::desk
