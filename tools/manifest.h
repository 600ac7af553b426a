// The package manifest of fwpkg: a small text file that names the version
// head, the compatible boards and the sub-images (see tools/README.md).
#pragma once

#include "package/builder.h"

#include <string>

namespace tools {

// Parses the manifest text. Relative image paths are taken from baseDir;
// name is the manifest's file, which messages name with the line ("" for
// none). The manifest records the line of every setting, so that what the
// package build finds wrong with it is named by its line too. Returns an
// empty string, or "NAME:N: what is wrong" ("line N: ..." without a name).
std::string ParseManifest(const std::string& text, const std::string& baseDir, package::Manifest* manifest,
                          const std::string& name = std::string());

} // namespace tools
