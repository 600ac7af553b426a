// Command lines of the customisation steps: fixed text with every inserted
// file name and path quoted for the shell.
#pragma once

#include "base/text.h"

namespace oem {

using Command = FixedText<1024>;

// Formats the line; false, after a message, when it would be cut (a cut line
// is never run).
bool FormatCommand(Command* pCmd, const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
} // namespace oem
