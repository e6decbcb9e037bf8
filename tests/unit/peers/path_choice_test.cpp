// The path of a data packet, from what is known of the peer alone.
#include "peers/path_choice.hpp"

#include <gtest/gtest.h>

namespace vez::peers {
namespace {

// Each row describes one peer and the path expected for a frame and for a relayed packet.
// relayPath gets only the record, so neither silence nor hide_me can change its choice.
TEST(PathChoice, FramesAndRelayedPackets) {
  struct Case {
    const char* name;
    bool sameLan;
    std::vector<std::string> lan;
    bool direct;
    bool heard;
    bool hideMe;
    Path frame;
    Path relay;
  };
  // An empty LAN list falls through to the direct path. A list holding one empty text does not for
  // relayed packets: they still get kLan with that empty address, while the frame goes to the
  // router. A direct but silent peer likewise splits the two.
  const Case cases[] = {
      {"LAN answered", true, {"192.168.1.2:4000"}, true, true, false, Path::kLan, Path::kLan},
      {"LAN flag without an address", true, {}, true, true, false, Path::kDirect, Path::kDirect},
      {"LAN flag with an empty address", true, {""}, false, true, false, Path::kRouter, Path::kLan},
      {"direct and heard", false, {"192.168.1.2:4000"}, true, true, false, Path::kDirect, Path::kDirect},
      {"direct but silent", false, {}, true, false, false, Path::kRouter, Path::kDirect},
      {"not direct", false, {}, false, true, false, Path::kRouter, Path::kRouter},
      {"hide_me", true, {"192.168.1.2:4000"}, true, true, true, Path::kRouter, Path::kLan},
  };
  for (const auto& c : cases) {
    wire::Peerinfo p;
    p.IsSameLan = c.sameLan;
    p.LocalURL = c.lan;
    p.CanDirectConnect = c.direct;
    p.UDPUrl = "203.0.113.2:5000";
    const auto frame = framePath(p, c.heard, c.hideMe);
    const auto relay = relayPath(p);
    EXPECT_EQ(frame.path, c.frame) << c.name;
    EXPECT_EQ(relay.path, c.relay) << c.name;
    for (const auto& choice : {frame, relay}) {
      // front() is evaluated only for kLan, so the rows with an empty list never reach it. The
      // router path must carry an empty address.
      const std::string_view expected = choice.path == Path::kLan      ? std::string_view(p.LocalURL.front())
                                        : choice.path == Path::kDirect ? std::string_view(p.UDPUrl)
                                                                       : std::string_view();
      EXPECT_EQ(choice.address, expected) << c.name;
    }
  }
}

}  // namespace
}  // namespace vez::peers
