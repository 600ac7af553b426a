// What the flash tools the partition writer starts do to the in-memory
// flash, done at once and silently when the recording runner spawns them
// with success: this executable's flashcp (its erase blocks from the flash
// address, then the region) and flash_eraseall (every good block), the
// recorder's nandwrite (the region from the partition's start, bad blocks
// stepped over, the last page padded), nandwrite_mboot (the same into the
// boot loader partition) and ubiupdatevol (the region into a volume
// device). A tool can be made to land wrong bytes and still exit 0.
#pragma once

#include "flash/memflash.h"

#include <map>
#include <string>
#include <vector>

namespace update_test {

class ToolEffects {
public:
    explicit ToolEffects(MemFlash& flash, std::string bootDevice = "/dev/mtd1") : flash_(flash), boot_(std::move(bootDevice)) {}

    // For RecordingRunner::onSpawn.
    void operator()(const std::vector<std::string>& argv);
    // The next `times` writes to device land with the image's byte at `at` changed.
    void Corrupt(const std::string& device, unsigned times, uint32_t at) { corrupt_[device] = {times, at}; }
    // The byte at offset of the file source changes on disk just before a
    // tool next reads it, as a file on shared media may change after its check.
    void Tamper(const std::string& source, uint64_t offset) { tamper_[source] = offset; }

    std::vector<std::string> writes; // "DEVICE LENGTH" of every region written, in order

private:
    std::vector<uint8_t> Region(const std::string& source, uint64_t offset, uint64_t length);
    void Land(const std::string& device, std::vector<uint8_t> data, uint64_t at, bool skipBad);
    void EraseBlocks(FlashDevice& dev, uint64_t from, uint64_t to);

    struct Corruption {
        unsigned times;
        uint32_t at;
    };
    MemFlash& flash_;
    std::string boot_;
    std::map<std::string, Corruption> corrupt_;
    std::map<std::string, uint64_t> tamper_;
};

} // namespace update_test
