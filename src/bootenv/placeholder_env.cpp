// Not built yet: the boot environment store and its migration rules. Today
// every rule answers 0 (no update crosses a firmware generation), so the
// environment pair and the slave boot command are left as they are; a
// re-seal, were it asked for, refuses with a message.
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
