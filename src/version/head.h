// The two texts at the front of a firmware package that the admission reads:
// the version head ("inner$second$public$checksum") and the list of the
// boards the package fits, "$"-separated, each in a NUL-padded block.
#pragma once

#include <cstddef>

constexpr size_t UPDATE_VERSION_HEAD_SIZE = 256;
constexpr size_t UPDATE_COMPAT_LIST_SIZE = 1792;

// Field limits of the version head.
constexpr size_t UPDATE_HEAD_INNER_MAX = 128;
constexpr size_t UPDATE_HEAD_SECOND_MAX = 32;
constexpr size_t UPDATE_HEAD_PUBLIC_MAX = 128;
constexpr size_t UPDATE_HEAD_CRC_MAX = 16;
constexpr char UPDATE_PACKAGE_SEPARATOR = '$';
