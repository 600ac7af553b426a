#include "base/build_key.h"
#include "base/package_key.h"
#include "bootenv/nvram.h"
#include "flash/writer.h"
#include "update/entry.h"
#include "update/update.h"

int main(int argc, char** argv)
{
    // The partition writer sets boot variables through the parameter device.
    UPDATE_SetEnvWriter(UPDATE_SetBootVariable);
    // Packages must come with a signature when the build names a key.
    UPDATE_SetPackageKey(UPDATE_BUILD_PACKAGE_KEY_PEM, UPDATE_BUILD_PACKAGE_KEY_ID);
#ifdef UPDATE_START_MARKER
    // A test build that stands for the updater carried inside a package.
    UPDATE_SetStartMarker(UPDATE_START_MARKER);
#endif
    return UPDATE_ExitStatus(UPDATE_Main(argc, argv));
}
