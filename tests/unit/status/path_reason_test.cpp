// The path and the reason `veznet peers` shows for one peer, from the facts
// the forwarding decision looks at.
#include "status/path_reason.hpp"

#include <gtest/gtest.h>

namespace vez::status {
namespace {

using wire::NATType;

struct ReasonCase {
  const char* name;
  PathFacts facts;
  PeerPath path;
  std::string reason;
};

void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }

// A fresh peer, a live router, nothing learned yet, cone NATs on both sides.
constexpr PathFacts kFresh{
    .fresh = true, .liveRouter = true, .ownNat = NATType::PortRestricted, .peerNat = NATType::FullCone};

PathFacts with(PathFacts f, void (*change)(PathFacts&)) {
  change(f);
  return f;
}

// Answered at its public address and heard recently: forwarded directly.
void direct(PathFacts& f) {
  f.forwarding = peers::Path::kDirect;
  f.directFlag = f.directRecent = true;
}

class PathReasonTest : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(PathReasonTest, NamesPathAndReason) {
  const auto choice = choosePath(GetParam().facts);
  EXPECT_EQ(pathText(choice.path), pathText(GetParam().path));
  EXPECT_EQ(reasonText(choice), GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PathReasonTest,
    ::testing::Values(
        ReasonCase{"LanAnswered",
                   with(kFresh,
                        [](PathFacts& f) {
                          f.forwarding = peers::Path::kLan;
                          f.directFlag = f.directRecent = true;
                        }),
                   PeerPath::kLan, ""},
        ReasonCase{"DirectAndHeardRecently", with(kFresh, direct), PeerPath::kDirect, ""},
        ReasonCase{"DirectButSilentFor600s", with(kFresh, [](PathFacts& f) { f.directFlag = true; }),
                   PeerPath::kRouter, "direct path silent for 600 s"},
        ReasonCase{"BothSymmetric",
                   with(kFresh, [](PathFacts& f) { f.ownNat = f.peerNat = NATType::Symmetric; }),
                   PeerPath::kRouter, "both sides symmetric NAT"},
        ReasonCase{"OneSymmetricWhileScanning",
                   with(kFresh, [](PathFacts& f) { f.ownNat = NATType::Symmetric, f.scanning = true; }),
                   PeerPath::kRouter, "hole punching in progress"},
        ReasonCase{"ConesWithoutAnswer", kFresh, PeerPath::kRouter, "no answer from the peer's address yet"},
        // hide_me keeps frames on the router path although a direct one answers.
        ReasonCase{"HideMeOverDirect",
                   with(kFresh, [](PathFacts& f) { f.hideMe = f.directFlag = f.directRecent = true; }),
                   PeerPath::kRouter, "`hide_me` is on"},
        // Frames to such a peer are dropped whatever path it has.
        ReasonCase{"CertificateMissing",
                   with(with(kFresh, direct), [](PathFacts& f) { f.certificateMissing = true; }),
                   PeerPath::kNone, "security level: certificate not registered"},
        // A stale record goes through the router under the network key, even a direct one.
        ReasonCase{"RecordNotFresh", with(with(kFresh, direct), [](PathFacts& f) { f.fresh = false; }),
                   PeerPath::kRouter, "peer not re-introduced by a router for 180 s"},
        ReasonCase{
            "NoLiveRouterKeepsTheReason",
            with(kFresh,
                 [](PathFacts& f) { f.liveRouter = false, f.ownNat = f.peerNat = NATType::Symmetric; }),
            PeerPath::kNone, "both sides symmetric NAT; no router answered for 300 s"},
        ReasonCase{"NoLiveRouterDoesNotMatterForDirect",
                   with(with(kFresh, direct), [](PathFacts& f) { f.liveRouter = false; }), PeerPath::kDirect,
                   ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vez::status
