// Placeholders until the boot environment store and its migration rules are
// built: no update is seen as crossing a firmware generation, so the
// environment pair and the slave boot command are left as they are.
#include "base/log.h"
#include "bootenv/env_rules.h"
#include "bootenv/env_store.h"

int UPDATE_NeedEnvUpdate() { return 0; }
int UPDATE_NeedSlaveUbootUpdate() { return 0; }
int UPDATE_NeedSlaveEnvUpdate() { return 0; }

int UPDATE_RewriteEnvPair()
{
    UPDATE_LOG("update: rewriting the boot environment is not available");
    return -1;
}
