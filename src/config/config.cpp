/*
 * Decodes YAML bytes into a Config leniently: one bad field does not stop the others from being
 * read. decodeConfig() deals with syntax errors and a root that is not a mapping, then
 * readFields() fetches the keys one by one. The helpers share one error slot, which keeps the
 * first message and ignores later ones.
 */
#include "config/config.hpp"

#include <yaml-cpp/yaml.h>

namespace vez::config {

namespace {

// Reads one key into field when present. A value of the wrong type is
// recorded as the first error and the field keeps its previous value.
template <class T>
void readKey(const YAML::Node& doc, const char* key, T& field, std::optional<std::string>& error) {
  // On a const node, looking up a missing key yields a node that tests false and adds nothing to
  // the document.
  const YAML::Node node = doc[key];
  if (!node || node.IsNull()) return;
  try {
    // as<T>() throws before the assignment happens, so "mtu: abc" leaves MTU at 1168.
    field = node.as<T>();
  } catch (const YAML::Exception& e) {
    if (!error) error = std::string("yaml: field \"") + key + "\": " + e.what();
  }
}

void readRouters(const YAML::Node& doc, Config& config, std::optional<std::string>& error) {
  const YAML::Node list = doc["route_server"];
  if (!list || list.IsNull()) return;
  if (!list.IsSequence()) {
    if (!error) error = "yaml: field \"route_server\": not a list";
    return;
  }
  for (const YAML::Node& item : list) {
    if (!item.IsMap()) {
      if (!error) error = "yaml: field \"route_server\": item is not a mapping";
      // Only this item is dropped; the ones after it are still read.
      continue;
    }
    Routerinfo router;
    readKey(item, "Publickey", router.Publickey, error);
    readKey(item, "UDPUrl", router.UDPUrl, error);
    readKey(item, "TestPort", router.TestPort, error);
    // An entry with a bad or missing field is added all the same, with that field at its default:
    // "TestPort: abc" gives 0.
    config.Routeservers.push_back(std::move(router));
  }
}

// A list of texts, or one text standing for a list of one.
void readTextList(const YAML::Node& doc, const char* key, std::vector<std::string>& field,
                  std::optional<std::string>& error) {
  const YAML::Node node = doc[key];
  // Must come before readKey(), since yaml-cpp converts only a sequence to a vector and a single
  // text would end as an error. A null is not a scalar, so it falls through and leaves the field
  // as it was.
  if (node && node.IsScalar()) {
    field = {node.as<std::string>()};
    return;
  }
  readKey(doc, key, field, error);
}

// The order of these calls, not the order in the document, decides which error is reported: a bad
// "mtu" is named before a bad "localip" wherever they stand.
void readFields(const YAML::Node& doc, Config& c, std::optional<std::string>& error) {
  readKey(doc, "debug", c.Debug, error);
  readRouters(doc, c, error);
  readKey(doc, "mtu", c.MTU, error);
  readKey(doc, "virtualip", c.TapIP, error);
  readKey(doc, "community", c.Groupstr, error);
  readKey(doc, "symmetric_key", c.SymmetricKey, error);
  readKey(doc, "enable_asymmetric", c.UseAsymmetricKey, error);
  readKey(doc, "asymmetric_level", c.Aclevel, error);
  readKey(doc, "threads_number", c.Threadsnum, error);
  readKey(doc, "symmetricnat", c.SymmetricNAT, error);
  readKey(doc, "localip", c.LocalIP, error);
  readKey(doc, "tcp_in_ports", c.TCPInPorts, error);
  readKey(doc, "udp_in_ports", c.UDPInPorts, error);
  readKey(doc, "tcp_out_ports", c.TCPOutPorts, error);
  readKey(doc, "udp_out_ports", c.UDPOutPorts, error);
  readKey(doc, "hide_me", c.HideMe, error);
  readTextList(doc, "stun_server", c.StunServers, error);
}

}  // namespace

DecodedConfig decodeConfig(base::ByteView yaml) {
  DecodedConfig out;
  YAML::Node doc;
  try {
    doc = YAML::Load(base::toString(yaml));
  } catch (const YAML::Exception& e) {
    out.error = std::string("yaml: ") + e.what();
    return out;
  }
  // An empty document is an empty record, as is a lone null.
  if (!doc || doc.IsNull()) return out;
  if (!doc.IsMap()) {
    out.error = "yaml: the document is not a mapping";
    return out;
  }
  try {
    readFields(doc, out.config, out.error);
  } catch (const YAML::Exception& e) {
    // Fields read before the exception stay in out.config, and an error already recorded is kept.
    if (!out.error) out.error = std::string("yaml: ") + e.what();
  }
  return out;
}

}  // namespace vez::config
