// Not built yet: the slave image installation. Today the slave partitions
// are not written: the call logs that and returns 0, so the installation of
// the board's own components goes on without them.
#include "base/log.h"
#include "bootenv/slave_images.h"

int UPDATE_InstallSlaveImages(const UPDATE_INSTALL_S*)
{
    UPDATE_LOGFILE("slave images are not installed by this updater");
    return 0;
}
