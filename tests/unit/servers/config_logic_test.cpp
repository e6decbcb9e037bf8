#include "config_logic.hpp"

#include <gtest/gtest.h>

#include "cryption/aes.hpp"
#include "rpc/report_cipher.hpp"
#include "vez_test/temp_dir.hpp"

namespace vez::servers {
namespace {

using testing::TempDir;

class ConfigLogicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("configs/default.yaml", "mtu: 1400\n");
    docs_.emplace(std::move(*ConfigDocuments::open(dir_.file("configs"))));
    store_ = std::move(CompanionStore::open(dir_.file("publicip.db")).value());
    logic_.emplace(*docs_, *store_, [] { return std::int64_t{1700000000}; });
  }

  // A report as the node at `from` sends it; by default from the new address.
  rpc::Reply<bool> report(const std::string& a, const std::string& b, std::optional<std::string> from = {}) {
    return logic_->onReportPublicIP(*rpc::encipherReport(a), *rpc::encipherReport(b), from.value_or(a));
  }

  TempDir dir_;
  std::optional<ConfigDocuments> docs_;
  std::unique_ptr<CompanionStore> store_;
  std::optional<ConfigLogic> logic_;
};

TEST_F(ConfigLogicTest, ServesDocumentsByRequestPath) {
  auto reply = logic_->onGetConfig({"default.yaml", "prog", 7});
  ASSERT_FALSE(reply.failure);
  EXPECT_EQ(base::toString(reply.value), "mtu: 1400\n");
  EXPECT_EQ(logic_->onGetConfig({"../x", "prog", 7}).failure->code, rpc::FailureCode::kInvalidArgument);
}

TEST_F(ConfigLogicTest, DecipheredReportBecomesACompanion) {
  auto reply = report("203.0.113.7", "198.51.100.7");
  ASSERT_FALSE(reply.failure) << reply.failure->message;
  EXPECT_TRUE(reply.value);
  auto list = logic_->onGetPublicIP("198.51.100.7");
  ASSERT_FALSE(list.failure);
  EXPECT_EQ(list.value.IPs, std::vector<std::string>{"203.0.113.7"});
  EXPECT_EQ(list.value.PreciseNum, 1);
}

TEST_F(ConfigLogicTest, SameAddressTwiceIsAcceptedButNotStored) {
  EXPECT_TRUE(report("203.0.113.7", "203.0.113.7").value);
  EXPECT_TRUE(logic_->onGetPublicIP("203.0.113.7").value.IPs.empty());
}

TEST_F(ConfigLogicTest, ReportsThatAreNotTwoEncipheredAddressesAreRefused) {
  base::Bytes otherKey(32, 0x17);
  auto foreign = *cryption::AesEncrypt(base::asBytes("203.0.113.7"), otherKey);
  auto good = *rpc::encipherReport("198.51.100.7");
  const std::pair<base::Bytes, base::Bytes> cases[] = {
      {foreign, good},                                 // another report key
      {base::Bytes{1, 2, 3}, good},                    // not whole blocks
      {*rpc::encipherReport("not an address"), good},  // right key, wrong content
      {good, base::Bytes{}},                           // empty
  };
  for (const auto& [a, b] : cases) {
    auto reply = logic_->onReportPublicIP(a, b, "198.51.100.7");
    ASSERT_TRUE(reply.failure);
    EXPECT_EQ(reply.failure->code, rpc::FailureCode::kInvalidArgument);
  }
  EXPECT_TRUE(logic_->onGetPublicIP("198.51.100.7").value.IPs.empty());
}

// A report ties two IPs together for every node's scans: only the node that
// holds one of them may make it, so nobody can point scans at a third party.
TEST_F(ConfigLogicTest, AReportIsTakenOnlyFromOneOfTheTwoAddressesItPairs) {
  struct Case {
    const char* from;  // the caller's address as gRPC gives it
    bool taken;
  };
  // Refused callers first: they must leave nothing behind.
  const Case cases[] = {
      {"192.0.2.66", false},          // anyone else
      {"203.0.113.70", false},        // only begins like one of them
      {"", false},                    // no address (a local socket)
      {"2001:db8::7", false},         // another family
      {"203.0.113.7", true},          // the new address
      {"198.51.100.7", true},         // the previous one
      {"::ffff:198.51.100.7", true},  // the same, through an IPv6 listener
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    auto reply = report("203.0.113.7", "198.51.100.7", c.from);
    const auto list = logic_->onGetPublicIP("198.51.100.7").value.IPs;
    if (c.taken) {
      ASSERT_FALSE(reply.failure) << reply.failure->message;
      EXPECT_TRUE(reply.value);
      EXPECT_EQ(list, std::vector<std::string>{"203.0.113.7"});
      continue;
    }
    ASSERT_TRUE(reply.failure);
    EXPECT_EQ(reply.failure->code, rpc::FailureCode::kPermissionDenied);
    EXPECT_EQ(reply.failure->message,
              "a public-IP report is taken only from one of the two addresses it pairs");
    EXPECT_TRUE(list.empty());
  }
}

TEST_F(ConfigLogicTest, ListForSomethingElseThanAnAddressIsRefused) {
  for (const char* ip : {"", "host.example", "198.51.100.300", "1.2.3.4,5.6.7.8"}) {
    auto reply = logic_->onGetPublicIP(ip);
    ASSERT_TRUE(reply.failure) << ip;
    EXPECT_EQ(reply.failure->code, rpc::FailureCode::kInvalidArgument);
  }
  EXPECT_FALSE(logic_->onGetPublicIP("2001:db8::1").failure);
}

}  // namespace
}  // namespace vez::servers
