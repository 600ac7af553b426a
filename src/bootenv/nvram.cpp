/*
 * Passes one boot variable at a time to or from the parameter device, opening the device afresh
 * for each request so that no descriptor or other state outlives a call. UPDATE_GetNvram and
 * UPDATE_SetNvram share Request and its -2, while SetEnvToFlash makes its own write request and
 * answers -1. UPDATE_SetBootVariable builds a cleared record from two strings and hands it to
 * SetEnvToFlash.
 */
#include "bootenv/nvram.h"

#include "base/fd.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "sys/sys.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace {

// One request on a freshly opened device; the device is closed on return.
// -2 after the report when either fails.
int Request(unsigned long ulRequest, NVRAM_PARA_S* pstPara)
{
    const base::UniqueFd dev = base::OpenDevice(UPDATE_NVRAM_DEVICE, O_RDWR);
    if (!dev.Valid()) {
        UPDATE_LOG("open %s\n", UPDATE_NVRAM_DEVICE);
        return -2;
    }
    if (dev.Io().Ioctl(dev.Get(), ulRequest, pstPara) == 0)
        return 0;
    // The error text is taken before any report is made, since a later library call may change
    // errno.
    const char* error = strerror(errno);
    if (ulRequest == UPDATE_NVRAM_GET)
        UPDATE_LOG("Failed to get nvram value of %s, errno(%s)\n", pstPara->szName, error);
    else
        UPDATE_LOG("Failed to set nvram value(%s) of %s, errno(%s)\n", pstPara->szValue, pstPara->szName, error);
    return -2;
}

} // namespace

int UPDATE_GetNvram(NVRAM_PARA_S* pstPara) { return Request(UPDATE_NVRAM_GET, pstPara); }
int UPDATE_SetNvram(NVRAM_PARA_S* pstPara) { return Request(UPDATE_NVRAM_SET, pstPara); }

int SetEnvToFlash(NVRAM_PARA_S* pstPara)
{
    const base::UniqueFd dev = base::OpenDevice(UPDATE_NVRAM_DEVICE, O_RDWR);
    if (!dev.Valid()) {
        UPDATE_Print("open %s failed in %s at line %d\n", UPDATE_NVRAM_DEVICE, "SetEnvToFlash", __LINE__);
        return -1;
    }
    if (dev.Io().Ioctl(dev.Get(), UPDATE_NVRAM_SET, pstPara) < 0) {
        UPDATE_Print("Failed to set nvram value(%s) of %s, errno(%s)\n", pstPara->szValue, pstPara->szName,
                     strerror(errno));
        return -1;
    }
    return 0;
}

int UPDATE_SetBootVariable(const char* pszName, const char* pszValue)
{
    NVRAM_PARA_S para;
    std::memset(&para, 0, sizeof(para));
    // Equal length is refused too, because the terminator needs the last byte: a name may have 63
    // characters and a value 1023. The check comes before the copies, so a cut name never reaches
    // the driver.
    if (std::strlen(pszName) >= sizeof(para.szName) || std::strlen(pszValue) >= sizeof(para.szValue)) {
        UPDATE_Print("boot variable %.63s: name or value too long for the parameter device\n", pszName);
        return -1;
    }
    UPDATE_CopyText(para.szName, sizeof(para.szName), pszName);
    UPDATE_CopyText(para.szValue, sizeof(para.szValue), pszValue);
    return SetEnvToFlash(&para);
}
