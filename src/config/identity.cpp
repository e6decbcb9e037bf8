/*
 * Converts a node's identity between YAML and a struct, and keeps it on disk. Loading decodes an
 * existing file; only a missing one leads to generating, encoding and writing a new identity.
 * Parser exceptions stop here and become error results, as do storage failures.
 */
#include "config/identity.hpp"

#include <yaml-cpp/yaml.h>

namespace vez::config {

base::Result<NodeIdentity> decodeIdentity(base::ByteView yaml) {
  NodeIdentity id;
  try {
    YAML::Node doc = YAML::Load(base::toString(yaml));
    // An empty document is valid and yields the default identity, with an empty program ID.
    if (!doc || doc.IsNull()) return id;
    if (!doc.IsMap()) return base::makeError("identity: the document is not a mapping");
    // The fallback argument covers a missing key and a number that does not convert, so
    // "program_type: abc" reads as 0 instead of failing.
    id.ProgramID = doc["program_id"].as<std::string>("");
    id.RandomNUM = doc["identity_number"].as<std::uint64_t>(0);
    id.ProgramType = doc["program_type"].as<std::int32_t>(0);
    id.StaticKey = doc["static_key"].as<std::string>("");
    id.FixedVirtualIP = doc["fixed_virtual_ip"].as<std::string>("");
    id.WorkGroupSuffix = doc["work_group_suffix"].as<std::string>("");
  } catch (const YAML::Exception& e) {
    return base::makeError(std::string("identity: ") + e.what());
  }
  return id;
}

std::string encodeIdentity(const NodeIdentity& id) {
  YAML::Emitter out;
  out << YAML::BeginMap;
  out << YAML::Key << "program_id" << YAML::Value << id.ProgramID;
  out << YAML::Key << "identity_number" << YAML::Value << id.RandomNUM;
  out << YAML::Key << "program_type" << YAML::Value << id.ProgramType;
  out << YAML::Key << "static_key" << YAML::Value << id.StaticKey;
  out << YAML::Key << "fixed_virtual_ip" << YAML::Value << id.FixedVirtualIP;
  out << YAML::Key << "work_group_suffix" << YAML::Value << id.WorkGroupSuffix;
  out << YAML::EndMap;
  return std::string(out.c_str()) + "\n";
}

base::Result<NodeIdentity> loadOrCreateIdentity(base::FileStore& files, base::Random& random,
                                                const std::string& path) {
  if (files.exists(path)) {
    auto data = files.read(path);
    if (!data) return data.error();
    auto id = decodeIdentity(*data);
    if (!id) return base::makeError(path + ": " + id.message());
    return id;
  }
  NodeIdentity id;
  std::uint8_t programId[16];
  random.fill(programId);
  // 16 random bytes become 32 hex digits.
  id.ProgramID = base::toHex(programId);
  id.RandomNUM = random.next64();
  std::string text = encodeIdentity(id);
  // An identity that could not be stored is not returned, since the next start would generate a
  // different one.
  if (auto status = files.write(path, base::asBytes(text), kIdentityFileMode); !status) return status.error();
  return id;
}

}  // namespace vez::config
