// Node identity settings: who this node is towards the configuration server
// and a few operator overrides. Kept in "identity.yaml" in the cache
// directory; created on first use with a random program ID and identity
// number, the optional fields empty for an operator to fill in.
#pragma once

#include <cstdint>
#include <string>

#include "base/file_store.hpp"
#include "base/random.hpp"
#include "base/result.hpp"

namespace vez::config {

struct NodeIdentity {
  std::string ProgramID;        // 32 lowercase hex digits when generated
  std::uint64_t RandomNUM = 0;  // identity number
  std::int32_t ProgramType = 0;
  std::string StaticKey;        // replaces the group name when set
  std::string FixedVirtualIP;   // address/prefix; wins over "-vip"
  std::string WorkGroupSuffix;  // appended to the group for the identifier only
};

// The file holds the static network key, so it is readable by its owner only.
inline constexpr unsigned kIdentityFileMode = 0600;

// YAML keys: program_id, identity_number, program_type, static_key,
// fixed_virtual_ip, work_group_suffix.
base::Result<NodeIdentity> decodeIdentity(base::ByteView yaml);
std::string encodeIdentity(const NodeIdentity& identity);

// Reads path; when it does not exist, generates an identity and writes it
// (mode 0600). A file that exists but cannot be read or decoded is an error:
// replacing it would silently change who this node is.
base::Result<NodeIdentity> loadOrCreateIdentity(base::FileStore& files, base::Random& random,
                                                const std::string& path);

}  // namespace vez::config
