// The U-Boot environment pair on flash.
#pragma once

// Re-seals both environment copies with the block size of the image's generation.
int UPDATE_RewriteEnvPair();
