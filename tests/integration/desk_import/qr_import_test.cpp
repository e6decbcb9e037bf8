// A QR picture made by "vezserver mkini --qr" imported through App with real
// files gives the same ini.dat, byte for byte.
#include <gtest/gtest.h>

#include "platform/posix/posix_files.hpp"
#include "platform/posix/process_runner.hpp"
#include "vez_test/desk_fakes.hpp"
#include "vez_test/temp_dir.hpp"

namespace vez::desk {
namespace {

TEST(QrImport, PictureFromMkiniGivesTheSameParameterFile) {
  vez::testing::TempDir dir;
  platform::ProcessRunner runner;
  auto made = runner.capture({VEZSERVER_BINARY, "mkini", "--server", "cfg.example.invalid", "--port", "6801",
                              "--path", "office/node7", "--out", dir / "made.dat", "--qr", dir / "made.png"});
  ASSERT_TRUE(made.ok()) << made.message();

  platform::PosixFiles files;
  testing::FakeDialogs dialogs;
  testing::RecordingSink events;
  testing::FakeRunner plain, privileged;
  testing::FakeHttp http;
  vez::testing::FixedRandom random;
  vez::testing::FakeClock clock;
  App app({files, dialogs, events, plain, privileged, http, random, clock, dir.path() + "/"});
  // The fake dialog hands out this path as the user's choice, so it has to be set before
  // LoadIniDat asks for it.
  dialogs.chosen = dir / "made.png";
  app.LoadIniDat();

  // Comparing the whole list also rules out a second box, such as an error shown beside the
  // success message.
  EXPECT_EQ(dialogs.boxes, (std::vector<testing::Box>{{"info", "温馨提示", "设置程序参数成功！"}}));
  auto imported = files.read(dir / ".veznet-cache/ini.dat");
  ASSERT_TRUE(imported.ok()) << imported.message();
  // Both files hold the same parameters but took different routes: mkini wrote one directly, App
  // rebuilt the other from the picture.
  EXPECT_EQ(*imported, *files.read(dir / "made.dat"));
}

}  // namespace
}  // namespace vez::desk
