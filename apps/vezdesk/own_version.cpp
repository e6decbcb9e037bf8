#include "apps/vezdesk/self_update.hpp"
#include "build_settings.hpp"

namespace vez::desk::app {

// VEZ_OWN_VERSION lets the update tests build a second release of this program.
#ifdef VEZ_OWN_VERSION
const char* deskVersion() { return VEZ_OWN_VERSION; }
#else
const char* deskVersion() { return build::kVersion; }
#endif

}  // namespace vez::desk::app
