// Shared by the package and package tool tests: random contents, a reference
// checksum that does not share code with the updater's, and a typical package.
#pragma once

#include "package/builder.h"

#include <cstdint>
#include <random>
#include <string>

#if __has_include(<boost/crc.hpp>)
#include <boost/crc.hpp>
#define PACKAGE_TEST_HAVE_BOOST 1
#endif

namespace update_test {

inline std::string RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

// CRC-32/MPEG-2 by its definition, one bit at a time.
inline uint32_t BitwiseCrc(const void* data, size_t len, uint32_t crc = 0xFFFFFFFF)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < len; ++i) {
        crc ^= static_cast<uint32_t>(p[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// The independent oracle: Boost's implementation when it is installed, else
// the bitwise definition.
inline uint32_t OracleCrc(const void* data, size_t len)
{
#ifdef PACKAGE_TEST_HAVE_BOOST
    boost::crc_optimal<32, 0x04C11DB7, 0xFFFFFFFF, 0, false, false> crc;
    crc.process_bytes(data, len);
    return crc.checksum();
#else
    return BitwiseCrc(data, len);
#endif
}

// The checksum of a package file as the format defines it: bytes 4096 to the end.
inline uint32_t OracleFileCrc(const std::string& file)
{
    return file.size() > 4096 ? OracleCrc(file.data() + 4096, file.size() - 4096) : 0xFFFFFFFF;
}

// Kernel, program (more than one 256 KiB copy buffer) and configuration in a
// table of 12, as a board layout would expect them.
inline package::Manifest SampleManifest()
{
    package::Manifest m;
    m.innerVersion = "V7.1.0.3_B240101";
    m.secondField = "build 42";
    m.pubVersion = "V7.1.0.3";
    m.boards = {"NVR7-8CH", "NVR7-16CH"};
    m.count = 12;
    m.images.push_back({0, "uImage", RandomBytes(5000, 1), "", 0x100000, 0, {}, {}});
    m.images.push_back({1, "app.cramfs", RandomBytes(600001, 2), "", 0x600000, 0, {}, {}});
    m.images.push_back({4, "config.tar", RandomBytes(7, 3), "", 0, 0x5A5A5A5A, {}, {}});
    return m;
}

} // namespace update_test
