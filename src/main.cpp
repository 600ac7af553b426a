#include "update/entry.h"

int main(int argc, char** argv) { return UPDATE_ExitStatus(UPDATE_Main(argc, argv)); }
