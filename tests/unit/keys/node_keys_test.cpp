/*
 * Exercises the creation of a node's own key pair and the register of accepted public keys, both
 * against an in-memory file store. InitMykey runs several times over one store, so each call meets
 * what the call before left there. The Certs fixture gives the test and its CertStore the same
 * files, so a test can plant a source file, register it and then inspect the marker written for
 * it. A second store that refuses writes covers the case where no pair can be saved.
 */
#include "keys/node_keys.hpp"

#include <gtest/gtest.h>

#include "cryption/digest.hpp"
#include "keys/cert_store.hpp"
#include "vez_test/log_capture.hpp"
#include "vez_test/memory_files.hpp"

namespace vez::keys {
namespace {

constexpr const char* kCache = "/opt/vez/.veznet-cache";
constexpr const char* kProgram = "/opt/vez";

TEST(InitMykey, CreatesAPairOnceAndKeepsItWhileBothFilesExist) {
  testing::MemoryFiles files;
  auto first = NodeKeys::InitMykey(files, kCache);
  ASSERT_TRUE(first.ok()) << first.message();
  // The returned halves must equal the stored bytes, because a later start loads the pair from
  // these files.
  EXPECT_EQ(first->selfprivatekey(), *files.read("/opt/vez/.veznet-cache/my.key"));
  EXPECT_EQ(first->selfpublickey(), *files.read("/opt/vez/.veznet-cache/my.cert"));
  EXPECT_EQ(files.files().at("/opt/vez/.veznet-cache/my.key").mode, 0600u);
  // 1680 bits / 8 = 210 bytes, the modulus length of a node key.
  EXPECT_EQ(first->privateKey().size(), 210u);

  // Both files exist now, so this call has to load them; a newly generated pair would show up as a
  // different public key.
  auto again = NodeKeys::InitMykey(files, kCache);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->selfpublickey(), first->selfpublickey());

  // Only the public half left: a new pair replaces both files.
  ASSERT_TRUE(files.remove("/opt/vez/.veznet-cache/my.key").ok());
  auto fresh = NodeKeys::InitMykey(files, kCache);
  ASSERT_TRUE(fresh.ok());
  EXPECT_NE(fresh->selfpublickey(), first->selfpublickey());
  // The mode is checked again because this key file was created anew after the removal.
  EXPECT_EQ(files.files().at("/opt/vez/.veznet-cache/my.key").mode, 0600u);
}

// A store whose writes fail, as on a read-only disk.
class ReadOnlyFiles final : public base::FileStore {
 public:
  base::Result<base::Bytes> read(const std::string& p) override { return inner.read(p); }
  // The text differs from the read error on purpose: the test below can tell which of the two
  // failures is reported.
  base::Status write(const std::string& p, base::ByteView, unsigned) override {
    return base::makeError("open " + p + ": read-only file system");
  }
  base::Status remove(const std::string& p) override { return inner.remove(p); }
  bool exists(const std::string& p) override { return inner.exists(p); }
  bool isDirectory(const std::string& p) override { return inner.isDirectory(p); }
  base::Status makeDirs(const std::string& p, unsigned m) override { return inner.makeDirs(p, m); }
  // Starts empty and stays so, since write never reaches it; reading a key therefore ends in "no
  // such file or directory".
  testing::MemoryFiles inner;
};

TEST(InitMykey, UnreadableKeysAreFatalWithTheReadError) {
  ReadOnlyFiles files;
  testing::LogCapture log;
  // The pair cannot be saved, and the error that surfaces is the one from reading my.key, not the
  // one from write.
  auto keys = NodeKeys::InitMykey(files, kCache);
  ASSERT_FALSE(keys.ok());
  EXPECT_EQ(keys.message(), "open /opt/vez/.veznet-cache/my.key: no such file or directory");
  // Stops the test here on an empty log, where back() would be undefined.
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines().back(), "FatalIf:  open /opt/vez/.veznet-cache/my.key: no such file or directory");
}

class Certs : public ::testing::Test {
 protected:
  testing::MemoryFiles files;
  // Built from files, so it must stay declared after it: members are initialised in declaration
  // order.
  CertStore store{files, kProgram, kCache};
};

TEST_F(Certs, RegisteredKeyIsRecognisedByItsExactBytes) {
  auto key = base::asBytes("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
  ASSERT_TRUE(files.write("/tmp/a.cert", key, 0644).ok());
  EXPECT_FALSE(store.CheckAsymmetricPublicKey(key));
  ASSERT_TRUE(store.RegisterCert("/tmp/a.cert").ok());
  // Registering the same bytes again succeeds and adds nothing, as the file count below confirms.
  ASSERT_TRUE(store.RegisterCert("/tmp/a.cert").ok());
  EXPECT_TRUE(store.CheckAsymmetricPublicKey(key));
  EXPECT_FALSE(store.CheckAsymmetricPublicKey(key.first(key.size() - 1)));  // without the trailing newline

  // The marker's name is the hex SHA-256 of the whole key text, so dropping a single byte leads to
  // another path and no match.
  std::string marker = "/opt/vez/signcert/" + base::toHex(cryption::Sha256(key)) + ".cert";
  EXPECT_EQ(store.markerPath(key), marker);
  // The marker has no content; its name alone identifies the key.
  EXPECT_TRUE(files.read(marker)->empty());
  EXPECT_EQ(files.files().size(), 2u);  // the source file and one marker
  EXPECT_TRUE(files.isDirectory("/opt/vez/signcert"));
}

TEST_F(Certs, EmptyKeyMatchesOnlyTheMarkerOfZeroBytesAndDirectoriesNeverMatch) {
  EXPECT_FALSE(store.CheckAsymmetricPublicKey({}));
  // Occupies the marker path of the empty key with a directory, so a lookup that only asked
  // whether the path exists would wrongly match.
  ASSERT_TRUE(files.makeDirs(store.markerPath({}), 0777).ok());
  EXPECT_FALSE(store.CheckAsymmetricPublicKey({}));
  // A second store is needed because the marker path in files is now taken by the directory.
  testing::MemoryFiles clean;
  CertStore other{clean, kProgram, kCache};
  ASSERT_TRUE(clean.write("/tmp/empty", {}, 0644).ok());
  ASSERT_TRUE(other.RegisterCert("/tmp/empty").ok());
  EXPECT_TRUE(other.CheckAsymmetricPublicKey({}));
}

TEST_F(Certs, RegisterReportsAnUnreadableFile) {
  auto st = store.RegisterCert("/tmp/missing.cert");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message(), "open /tmp/missing.cert: no such file or directory");
}

TEST_F(Certs, ExportCopiesMyCertByteForByte) {
  // my.cert has not been written yet, so the export must fail with this exact message.
  EXPECT_EQ(store.ExportCert("/tmp/out.cert").message(), "cert is not exist");
  base::Bytes cert = base::toBytes("-----BEGIN PUBLIC KEY-----\nxyz\n-----END PUBLIC KEY-----\n");
  ASSERT_TRUE(files.write("/opt/vez/.veznet-cache/my.cert", cert, 0666).ok());
  ASSERT_TRUE(store.ExportCert("/tmp/out.cert").ok());
  EXPECT_EQ(*files.read("/tmp/out.cert"), cert);
  // What the operator carries over registers under the digest of the same bytes.
  ASSERT_TRUE(store.RegisterCert("/tmp/out.cert").ok());
  EXPECT_TRUE(store.CheckAsymmetricPublicKey(cert));
}

}  // namespace
}  // namespace vez::keys
