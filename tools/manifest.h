// The package manifest of fwpkg: a small text file that names the version
// head, the compatible boards and the sub-images (see tools/README.md).
#pragma once

#include "package/builder.h"

#include <string>

namespace tools {

// Parses the manifest text. Relative image paths are taken from baseDir.
// Returns an empty string, or "line N: what is wrong".
std::string ParseManifest(const std::string& text, const std::string& baseDir, package::Manifest* manifest);

} // namespace tools
