/*
 * Publishes this program under the update settings, prints its version on success and returns 1 on
 * failure.
 */
#include <cstdio>

#include "apps/veznet/commands.hpp"
#include "apps/veznet/update_words.hpp"

namespace vez::veznet {

int cmdPublish(Invocation& inv) {
  if (!common::PublishSelf(ownProgram(inv), updateSettings(inv.env))) {
    std::printf("❌程序发布失败.\n");
    return 1;
  }
  std::printf("✅程序发布成功,版本： %s\n", ownVersion());
  return 0;
}

}  // namespace vez::veznet
