#include "apps/veznet/update_settings.hpp"
#include "build_settings.hpp"

namespace vez::veznet {

// VEZ_OWN_VERSION lets the update tests build a second release of this program.
#ifdef VEZ_OWN_VERSION
const char* ownVersion() { return VEZ_OWN_VERSION; }
#else
const char* ownVersion() { return build::kVersion; }
#endif

}  // namespace vez::veznet
