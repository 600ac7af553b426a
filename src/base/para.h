// The update request, filled from the command line and read by every step.
#pragma once

#include "base/build_config.h"
#include "base/text.h"

#include <cstdint>


// Update-type mask: one bit per component of the package catalogue.
constexpr uint16_t UPDATE_TYPE_KERNEL = 0x1;
constexpr uint16_t UPDATE_TYPE_PROGRAM = 0x2;
constexpr uint16_t UPDATE_TYPE_UBOOT = 0x4;
constexpr uint16_t UPDATE_TYPE_CONFIG = 0x8;
constexpr uint16_t UPDATE_TYPE_BOOTLOGO = 0x10;
constexpr uint16_t UPDATE_TYPE_WEB = 0x20;
constexpr uint16_t UPDATE_TYPE_UPDATER = 0x40; // the package's own updater may take over
constexpr uint16_t UPDATE_TYPE_OEM = 0x80;
constexpr uint16_t UPDATE_TYPE_SLAVE_UBOOT = 0x100;
constexpr uint16_t UPDATE_TYPE_SLAVE_KERNEL = 0x200;
constexpr uint16_t UPDATE_TYPE_SLAVE_PROGRAM = 0x400;
constexpr uint16_t UPDATE_TYPE_TVCONFIG = 0x800;
constexpr uint16_t UPDATE_TYPE_ALL = 0xa3;

// Transfer types.
constexpr uint16_t UPDATE_TRANS_TFTP = 0;
constexpr uint16_t UPDATE_TRANS_FTP = 1;
constexpr uint16_t UPDATE_TRANS_LOCAL = 3;
constexpr uint16_t UPDATE_TRANS_CLOUD = 5;

// Report modes used when the mask is 0.
constexpr uint16_t UPDATE_MODE_INNER_VERSION = 0;
constexpr uint16_t UPDATE_MODE_VERSION = 20;
constexpr uint16_t UPDATE_MODE_USAGE = 30;

struct UPDATE_PARA_S {
    uint16_t usUpdateType;
    uint16_t usMode;
    uint16_t usTransType;
    uint16_t usForceFlag;
    uint16_t usRebootFlag;
    uint16_t usDebugFlag;
    uint16_t usPathFlag;
    uint16_t usCheckFlag;
    uint16_t usFixFlag;
    uint16_t usFixValue;
    FixedText<32> szRemote;
    FixedText<32> szUser;
    FixedText<32> szPassword;
    FixedText<512> szPath;
    FixedText<256> szCloudUrl;
};

// Words of the command line that this updater does not know, each quoted for
// the shell (UPDATE_ShellQuote) and followed by one space; handed to the
// package's own updater.
using UPDATE_PASSTHROUGH_T = FixedText<512>;

// True when the request's 0xa3 bits equal those of the board's component mask.
inline bool UPDATE_IsFullUpdate(uint32_t ulUpdateType, uint32_t ulCompMask)
{
    return (ulUpdateType & UPDATE_TYPE_ALL) == (ulCompMask & UPDATE_TYPE_ALL);
}
