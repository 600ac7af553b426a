// The flash tools built into the updater executable.
#pragma once

// flashcp [-g file_offset] [-l file_length] [-o flash_offset] source device
int UPDATE_FlashcpMain(int argc, char** argv);
// flash_eraseall device
int UPDATE_FlashEraseallMain(int argc, char** argv);
