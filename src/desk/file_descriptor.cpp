/*
 * Converts file and slice descriptors to and from JSON, hashes slices and judges a peer's offer.
 * Encoding builds an ordered object and prints it through wireText; decoding goes from parseObject
 * to the field readers and checks types only. Negative sizes or gaps between slices therefore
 * survive decoding, and checkOffer has to run afterwards to refuse them.
 */
#include "desk/file_descriptor.hpp"

#include <fmt/format.h>

#include <charconv>

#include "cryption/digest.hpp"
#include "cryption/sm3_lanes.hpp"

namespace vez::desk {

using nlohmann::json;
using nlohmann::ordered_json;

// Adds up the slice table and ignores FileSize; checkOffer is what ensures that the two agree.
std::int64_t FileDescriptor::TotalSize() const {
  std::int64_t total = 0;
  for (const auto& [index, slice] : DataInfo) total += slice.Length;
  return total;
}

std::string HashSM3(base::ByteView data) {
  auto digest = cryption::Sm3(data);
  return base::toHex(digest);
}

std::vector<std::string> HashSM3Each(std::span<const base::Bytes> slices) {
  // Sized once and not resized afterwards: inputs keeps raw pointers into these digests, and a
  // reallocation would leave them dangling.
  std::vector<cryption::Digest32> digests(slices.size());
  std::vector<cryption::Sm3Input> inputs;
  inputs.reserve(slices.size());
  for (std::size_t i = 0; i < slices.size(); ++i) {
    inputs.push_back({slices[i].data(), slices[i].size(), digests[i].data()});
  }
  cryption::Sm3Each(inputs);
  std::vector<std::string> hashes;
  hashes.reserve(slices.size());
  // Digests stay in input order, so hashes[i] belongs to slices[i].
  for (const auto& d : digests) hashes.push_back(base::toHex(d));
  return hashes;
}

std::string lastPathElement(std::string_view path) {
  // Both separators count on every platform, since the path may come from another system:
  // "C:\a\b.txt" gives "b.txt", and "a/" gives "".
  auto cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string fileSizeText(std::int64_t size) {
  // Single-precision division, as the peers print it.
  auto f = static_cast<float>(size);
  if (size < 1024) return std::to_string(size);
  // The unit is chosen before rounding, so 1536 gives "1.5K" but 1048575 gives "1024.0K", not
  // "1.0M".
  if (size < 1'048'576) return fmt::format("{:.1f}K", f / 1024.0f);
  if (size >= 1'073'741'824) return fmt::format("{:.1f}G", f / 1'073'741'824.0f);
  return fmt::format("{:.1f}M", f / 1'048'576.0f);
}

namespace {

ordered_json orderedSlice(const SliceDescriptor& s) {
  ordered_json out;
  out["Index"] = s.Index;
  out["Offset"] = s.Offset;
  out["Length"] = s.Length;
  out["Hash"] = s.Hash;
  return out;
}

ordered_json orderedFile(const FileDescriptor& d) {
  ordered_json out;
  out["FilePath"] = d.FilePath;
  out["FileName"] = d.FileName;
  out["FileSize"] = d.FileSize;
  out["FileSizeDesp"] = d.FileSizeDesp;
  out["Sender"] = d.Sender;
  out["FromIP"] = d.FromIP;
  ordered_json table = ordered_json::object();
  // The map runs in numeric order and ordered_json keeps insertion order, so slice 10 is written
  // after 9; a plain json object would sort the keys as text and put "10" before "2".
  for (const auto& [index, slice] : d.DataInfo) table[std::to_string(index)] = orderedSlice(slice);
  out["DataInfo"] = std::move(table);
  return out;
}

// A missing key reads as its zero value, as a standard decoder does; a key of
// the wrong type is an error.
base::Status readString(const json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return base::okStatus();
  if (!it->is_string()) return base::makeError(fmt::format("{} is not a string", key));
  out = it->get<std::string>();
  return base::okStatus();
}

base::Status readInt(const json& object, const char* key, std::int64_t& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return base::okStatus();
  // 5.0 is refused too, because the parser stores it as floating point.
  if (!it->is_number_integer()) return base::makeError(fmt::format("{} is not an integer", key));
  out = it->get<std::int64_t>();
  return base::okStatus();
}

base::Result<SliceDescriptor> sliceFromJson(const json& value) {
  if (!value.is_object()) return base::makeError("slice descriptor is not a JSON object");
  SliceDescriptor s;
  // The braces run all four readers from left to right before the loop starts, so the error
  // returned is the first in this order.
  for (auto status : {readInt(value, "Index", s.Index), readInt(value, "Offset", s.Offset),
                      readInt(value, "Length", s.Length), readString(value, "Hash", s.Hash)}) {
    if (!status) return status.error();
  }
  return s;
}

base::Result<json> parseObject(std::string_view text) {
  // The false turns parse exceptions off; bad text comes back as a discarded value instead. Any
  // valid JSON passes here, even an array, so the callers' decoders test for an object themselves.
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return base::makeError("invalid JSON");
  return value;
}

// Invalid UTF-8 in a local path becomes U+FFFD instead of an exception.
std::string wireText(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

bool isLowerHex64(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

// Printing and parsing again replaces invalid UTF-8, so a later dump of the value cannot throw on
// it. The key order of the wire form is lost, as json sorts its keys.
json toJsonValue(const FileDescriptor& descriptor) { return json::parse(wireText(orderedFile(descriptor))); }
json toJsonValue(const SliceDescriptor& slice) { return json::parse(wireText(orderedSlice(slice))); }
std::string ToJson(const FileDescriptor& descriptor) { return wireText(orderedFile(descriptor)); }
std::string ToJson(const SliceDescriptor& slice) { return wireText(orderedSlice(slice)); }

base::Result<SliceDescriptor> JsonToSliceDescriptor(std::string_view text) {
  auto value = parseObject(text);
  if (!value) return value.error();
  return sliceFromJson(*value);
}

base::Result<FileDescriptor> fileDescriptorFromJson(const json& value) {
  if (!value.is_object()) return base::makeError("file descriptor is not a JSON object");
  FileDescriptor d;
  for (auto status :
       {readString(value, "FilePath", d.FilePath), readString(value, "FileName", d.FileName),
        readInt(value, "FileSize", d.FileSize), readString(value, "FileSizeDesp", d.FileSizeDesp),
        readString(value, "Sender", d.Sender), readString(value, "FromIP", d.FromIP)}) {
    if (!status) return status.error();
  }
  auto table = value.find("DataInfo");
  // A descriptor without a table decodes with no slices; checkOffer then accepts it only when
  // FileSize is 0.
  if (table == value.end() || table->is_null()) return d;
  if (!table->is_object()) return base::makeError("DataInfo is not an object");
  for (const auto& [key, member] : table->items()) {
    auto slice = sliceFromJson(member);
    if (!slice) return slice.error();
    std::int64_t number = -1;
    auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), number);
    // The whole key must be a number of 0 or more: "12" passes, while "", "1x" and "-1" are
    // errors.
    if (error != std::errc{} || end != key.data() + key.size() || number < 0) {
      return base::makeError("DataInfo member \"" + key + "\" is not a slice number");
    }
    d.DataInfo[number] = *slice;
  }
  return d;
}

base::Result<FileDescriptor> JsonToFileDescriptor(std::string_view text) {
  auto value = parseObject(text);
  if (!value) return value.error();
  return fileDescriptorFromJson(*value);
}

base::Status checkOffer(const FileDescriptor& d) {
  std::string name = lastPathElement(d.FileName);
  // Tested on the last element, so "docs/.." is refused as ".." and "docs/" as empty.
  if (name.empty() || name == "." || name == "..") return base::makeError("the file has no usable name");
  if (d.FileSize < 0 || d.FileSize >= kMaxFileBytes) {
    return base::makeError(fmt::format("file size {} is outside 0 to 4 GiB", d.FileSize));
  }
  // expected is the next slice number and next the offset where it must start. For a FileSize of
  // 300000, slice 0 covers 0 to 262144 and slice 1 must have offset 262144; its length of 37856
  // brings next to 300000. The walk relies on the map being sorted by number.
  std::int64_t expected = 0;
  std::int64_t next = 0;
  for (const auto& [number, slice] : d.DataInfo) {
    if (number != expected || slice.Index != number)
      return base::makeError("slice numbers are not 0, 1, 2, ...");
    if (slice.Offset != next)
      return base::makeError(fmt::format("slice {} does not follow the one before", number));
    // A zero length would let a table hold endless slices without advancing next.
    if (slice.Length <= 0 || slice.Length > kSliceBytes) {
      return base::makeError(fmt::format("slice {} has length {}", number, slice.Length));
    }
    if (!isLowerHex64(slice.Hash)) return base::makeError(fmt::format("slice {} has no SM3 hash", number));
    next += slice.Length;
    ++expected;
  }
  // Catches a table that is cut short, which the checks on single slices cannot see.
  if (next != d.FileSize) return base::makeError("the slices do not add up to FileSize");
  return base::okStatus();
}

}  // namespace vez::desk
