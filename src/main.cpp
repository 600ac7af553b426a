#include "bootenv/nvram.h"
#include "flash/writer.h"
#include "update/entry.h"

int main(int argc, char** argv)
{
    // The partition writer sets boot variables through the parameter device.
    UPDATE_SetEnvWriter(UPDATE_SetBootVariable);
    return UPDATE_Main(argc, argv);
}
