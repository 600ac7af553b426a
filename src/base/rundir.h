// The directory of this run's own files in the shared "/tmp": made on first
// use by this process alone (mode 0700), so that nothing of another process
// can be put there, and removed with the run's other temporary files.
#pragma once

// "/tmp/update-run.XXXXXX", or nullptr (errno set) when it cannot be made.
const char* UPDATE_RunDir();
// Removes it with what it holds; the next UPDATE_RunDir makes a new one.
void UPDATE_RemoveRunDir();
