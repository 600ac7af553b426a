// The operator's confirmation before a boot loader is rewritten.
#pragma once

constexpr unsigned UPDATE_ANSWER_SIZE = 512;

// Asks on the terminal of standard input: 0 for "yes" or "y", -1 otherwise.
int UPDATE_Confirm();
// Reads and edits one answer line from standard input (echoing on standard
// output) into a buffer of UPDATE_ANSWER_SIZE bytes. Returns 0.
int UPDATE_ReadAnswer(char* pszAnswer);
// Puts standard input's terminal settings back as they were before a
// question that is still open; does nothing when none is.
void UPDATE_RestoreTerminal();
