/*
 * Formats printf-style arguments into the fixed buffer of a Command and turns a cut result into a
 * logged false.
 */
#include "oem/command.h"

#include "base/log.h"

namespace oem {

bool FormatCommand(Command* pCmd, const char* pszFormat, ...)
{
    va_list ap;
    va_start(ap, pszFormat);
    const bool whole = UPDATE_FormatTextV(pCmd->data(), Command::kCapacity, pszFormat, ap);
    va_end(ap);
    if (!whole)
        UPDATE_LOG("command too long, not run: %s", pCmd->c_str());
    return whole;
}

} // namespace oem
