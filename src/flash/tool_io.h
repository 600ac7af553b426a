// Output of the built-in flash tools. They keep to the convention of small
// command-line tools, not to the update log: one "update: " message on
// standard error for a failure, progress on standard output.
#pragma once


// "update: " + the message + a line end, on standard error.
void UPDATE_ToolError(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
// The text on standard output, then every output stream flushed, so that a
// line starting with "\r" is redrawn in place on a terminal.
void UPDATE_ToolProgress(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
