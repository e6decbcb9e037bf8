/*
 * Tests how the enciphered settings file is found and decoded, using files held in memory. ReadIni
 * looks in the cache directory, then in the program directory, and falls back to a built-in
 * default; a successful read also sets what CurrentConfigURL returns. A file that exists but
 * cannot be decoded ends the search without a record and leaves that URL alone. Most tests place
 * files with put and then read them back through the fixture's ini_.
 */
#include "inifile/ini_file.hpp"

#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "cryption/aes.hpp"
#include "inifile/ini_codec.hpp"
#include "vez_test/memory_files.hpp"

namespace vez::inifile {
namespace {

constexpr const char* kCache = "/app/.veznet-cache";
constexpr const char* kProgram = "/app";

base::Bytes fileFor(const std::string& server, int port, const std::string& path) {
  return *encipherIni(config::IniInfo{server, port, path});
}

// Enciphers raw text with the regular key, so that a file can decrypt properly and still hold YAML
// that is incomplete or wrong.
base::Bytes encipherText(const std::string& yaml) {
  auto key = iniKey();
  return *cryption::AesEncrypt(base::asBytes(yaml), key);
}

class IniFileTest : public ::testing::Test {
 protected:
  testing::MemoryFiles files_;
  // Initialised from files_, which must therefore stay declared above it.
  IniFile ini_{files_, kCache, kProgram};

  void put(const std::string& dir, const base::Bytes& data) {
    ASSERT_TRUE(files_.write(dir + "/ini.dat", data, 0644));
  }
};

TEST_F(IniFileTest, CacheDirectoryWinsOverProgramDirectory) {
  put(kProgram, fileFor("program.example", 1, "p"));
  put(kCache, fileFor("cache.example", 2, "c"));
  auto info = ini_.ReadIni("");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Server, "cache.example");
  EXPECT_EQ(ini_.CurrentConfigURL(), "cache.example:2");
}

TEST_F(IniFileTest, ProgramDirectoryWhenCacheHasNoneOrOnlyADirectory) {
  put(kProgram, fileFor("program.example", 6801, "office/node7"));
  // Creates a directory at the very path where the cache file would be; the search must pass over
  // it.
  ASSERT_TRUE(files_.makeDirs(std::string(kCache) + "/ini.dat", 0777));
  auto info = ini_.ReadIni("ini.dat");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Server, "program.example");
  EXPECT_EQ(info->FileName, "office/node7");
}

TEST_F(IniFileTest, BuiltInDefaultWhenNoFileAnywhere) {
  auto info = ini_.ReadIni("");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Server, build::kDefaultConfigServer);
  EXPECT_EQ(info->Port, build::kDefaultConfigPort);
  EXPECT_EQ(info->FileName, build::kDefaultConfigPath);
  // The default is stored enciphered, like a real file.
  EXPECT_EQ(defaultIniData().size() % cryption::kAesBlockSize, 0u);
  // The server name must not be readable in the stored bytes.
  EXPECT_EQ(base::toString(defaultIniData()).find(build::kDefaultConfigServer), std::string::npos);
}

TEST_F(IniFileTest, MissingPortGivesPortZero) {
  put(kCache, encipherText("server: cfg.example\npath: a\n"));
  auto info = ini_.ReadIni("");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->URL(), "cfg.example:0");
}

TEST_F(IniFileTest, OtherFileNameIsLookedUpTheSameWay) {
  ASSERT_TRUE(files_.write(std::string(kProgram) + "/other.dat", fileFor("o.example", 9, "x"), 0644));
  auto info = ini_.ReadIni("other.dat");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Server, "o.example");
}

// Files that must give no record, and must leave CurrentConfigURL as it was.
struct BadFile {
  const char* name;
  base::Bytes data;
};

// GoogleTest calls this to print a parameter, so failures show the case name in place of the
// file's bytes.
void PrintTo(const BadFile& file, std::ostream* out) { *out << file.name; }

class UnreadableIni : public IniFileTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(UnreadableIni, NoRecordNoCrash) {
  ASSERT_TRUE(ini_.ReadIni(""));  // the default sets the URL first
  // A copy, so that a change made by the next read can be noticed.
  std::string before = ini_.CurrentConfigURL();
  // The default was available a moment ago, so the missing record below shows that a bad cache
  // file is not skipped in favour of it.
  put(kCache, GetParam().data);
  EXPECT_FALSE(ini_.ReadIni(""));
  EXPECT_EQ(ini_.CurrentConfigURL(), before);
}

base::Bytes truncated() {
  auto data = fileFor("cfg.example", 6801, "a");
  // Enciphered data is a multiple of 16 bytes, so taking 3 away leaves a partial block.
  data.resize(data.size() - 3);
  return data;
}

base::Bytes wrongKey() {
  base::Bytes key(32, 0x42);
  // The text itself is valid; the key is the one thing wrong with this file.
  return *cryption::AesEncrypt(base::asBytes("server: cfg.example\nport: 1\npath: a\n"), key);
}

// The first four cases fail before there is usable text, the others decrypt and fail on their
// content. 70000 is a number but exceeds the highest port, 65535.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableIni,
    ::testing::Values(BadFile{"NotWholeBlocks", truncated()}, BadFile{"OneByte", base::Bytes{0x41}},
                      BadFile{"Empty", base::Bytes{}}, BadFile{"WrongPassphrase", wrongKey()},
                      BadFile{"NotAMapping", encipherText("- just\n- a list\n")},
                      BadFile{"BadYaml", encipherText("server: [unclosed\n")},
                      BadFile{"PortNotANumber", encipherText("server: a\nport: http\n")},
                      BadFile{"PortOutOfRange", encipherText("server: a\nport: 70000\n")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IniCodec, ServerTextsThatYamlWouldMisreadRoundTrip) {
  // Unquoted, YAML could take yes for a boolean, a: b for a mapping and #x for a comment, so
  // encipherIni has to write them in a form that reads back as text.
  for (const char* server : {"::1", "yes", "a: b", "#x", "10.0.0.1"}) {
    auto info = decodeIni(*encipherIni(config::IniInfo{server, 6801, "team/x y"}));
    ASSERT_TRUE(info) << server << ": " << info.message();
    EXPECT_EQ(info->Server, server);
    EXPECT_EQ(info->FileName, "team/x y");
  }
}

}  // namespace
}  // namespace vez::inifile
