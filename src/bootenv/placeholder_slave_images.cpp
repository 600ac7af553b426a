// Placeholder until the slave image installation is built: the slave
// partitions are not written; the installation goes on without them.
#include "base/log.h"
#include "bootenv/slave_images.h"

int UPDATE_InstallSlaveImages(const UPDATE_INSTALL_S*)
{
    UPDATE_LOGFILE("slave images are not installed by this updater");
    return 0;
}
