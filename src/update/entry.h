// Process entry and the tool table: one executable serves as the update
// command and as the flash tools.
#pragma once

using UPDATE_TOOL_FN = int (*)(int argc, char** argv);

struct UPDATE_TOOL_S {
    const char* pszName;
    UPDATE_TOOL_FN pfnEntry;
};

// The entry of the tool row named exactly so, or nullptr.
UPDATE_TOOL_FN UPDATE_FindTool(const char* pszName);

// The process entry; its result's low 8 bits are the exit status.
int UPDATE_Main(int argc, char** argv);
// The process exit status of a result: its low 8 bits, except that a failure
// whose low 8 bits are 0 (a wait status such as 256) ends with 255, as -1
// does: no failure ends the process as a success.
int UPDATE_ExitStatus(int iResult);
