/*
 * Applies to the in-memory devices what a flash tool's command line would do to real ones. The
 * call operator recognises the tool from argv, Region reads the source bytes, EraseBlocks sets
 * blocks to 0xFF and Land programs the data. Land can only clear bits, so an erase has to come
 * first: flashcp and ubiupdatevol do it within their own command, while nandwrite depends on an
 * earlier one. Pending changes to a source or to landed data are used up as commands run, so the
 * order of commands matters. A command matching no tool has no effect.
 */
#include "flash/tool_double.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace update_test {
namespace {

// The value after option name, or "".
std::string Option(const std::vector<std::string>& argv, const std::string& name)
{
    // Stops one short of the end, so an option standing last without a value counts as absent. The
    // first match wins.
    for (size_t i = 1; i + 1 < argv.size(); ++i)
        if (argv[i] == name)
            return argv[i + 1];
    return "";
}

// Base 0 accepts decimal and 0x forms alike; text without a number gives 0.
uint64_t Number(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 0); }

bool EndsWith(const std::string& s, const std::string& end)
{
    // The size test must come first, or the subtraction would wrap for a short string.
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

} // namespace

std::vector<uint8_t> ToolEffects::Region(const std::string& source, uint64_t offset, uint64_t length)
{
    const auto tamper = tamper_.find(source);
    if (tamper != tamper_.end()) {
        // Changes the real file before it is read, so this command and later readers see the
        // flipped bit. The inner scope closes the stream, which flushes the byte before the file
        // is opened again below.
        std::fstream file(source, std::ios::binary | std::ios::in | std::ios::out);
        file.seekg(static_cast<std::streamoff>(tamper->second));
        const char byte = static_cast<char>(file.get() ^ 0x20);
        // Reading moved the shared file position on by one, and a stream needs a seek between a
        // read and a write.
        file.seekp(static_cast<std::streamoff>(tamper->second));
        file.put(byte);
        tamper_.erase(tamper);
    }
    std::ifstream in(source, std::ios::binary);
    const std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (offset >= all.size())
        return {};
    // Cut at the end of the file: offset 80 and length 50 in a file of 100 bytes give 20 bytes.
    return std::vector<uint8_t>(all.begin() + static_cast<long>(offset),
                                all.begin() + static_cast<long>(std::min<uint64_t>(all.size(), offset + length)));
}

void ToolEffects::EraseBlocks(FlashDevice& dev, uint64_t from, uint64_t to)
{
    // Steps from the given start, which must be a block boundary. Bad blocks are passed over
    // without an error, unlike in MemFlash::Erase.
    for (uint64_t block = from; block < to && block < dev.size; block += dev.eraseSize) {
        if (dev.kind == FlashKind::kNand && dev.badBlocks.count(static_cast<uint32_t>(block / dev.eraseSize)) != 0)
            continue;
        std::fill_n(dev.data.begin() + static_cast<long>(block), dev.eraseSize, 0xFF);
        if (dev.kind == FlashKind::kNand)
            std::fill_n(dev.pageWritten.begin() + static_cast<long>(block / dev.writeSize), dev.eraseSize / dev.writeSize, 0);
        dev.erasedBlocks.push_back(static_cast<uint32_t>(block));
    }
}

void ToolEffects::Land(const std::string& device, std::vector<uint8_t> data, uint64_t at, bool skipBad)
{
    FlashDevice& dev = flash_.Device(device);
    // Logs the size before page padding.
    writes.push_back(device + " " + std::to_string(data.size()));
    auto wrong = corrupt_.find(device);
    // The offset counts within the data, not on the device. A write too short to reach it doesn't
    // use up one of the times.
    if (wrong != corrupt_.end() && wrong->second.times > 0 && wrong->second.at < data.size()) {
        --wrong->second.times;
        data[wrong->second.at] ^= 0x5A;
    }
    // nandwrite pads the last page with 0xff.
    if (dev.kind == FlashKind::kNand)
        data.resize((data.size() + dev.writeSize - 1) / dev.writeSize * dev.writeSize, 0xFF);
    uint64_t pos = at;
    for (size_t done = 0; done < data.size() && pos < dev.size;) {
        if (skipBad && dev.badBlocks.count(static_cast<uint32_t>(pos / dev.eraseSize)) != 0) {
            // Only the position moves, so the data continues in the next good block; what finds no
            // room before the device's end is dropped.
            pos = (pos / dev.eraseSize + 1) * dev.eraseSize;
            continue;
        }
        // Each piece ends at a block boundary, so every block gets its own bad-block check.
        const size_t n = std::min<uint64_t>(data.size() - done, dev.eraseSize - pos % dev.eraseSize);
        for (size_t i = 0; i < n; ++i)
            dev.data[pos + i] &= data[done + i];
        done += n;
        pos += n;
    }
}

void ToolEffects::operator()(const std::vector<std::string>& argv)
{
    if (argv.size() >= 3 && argv[1] == "flash_eraseall") {
        FlashDevice& dev = flash_.Device(argv[2]);
        EraseBlocks(dev, 0, dev.size);
    } else if (argv.size() >= 2 && argv[1] == "flashcp") {
        const std::string& source = argv[argv.size() - 2];
        const std::string& device = argv.back();
        const uint64_t length = Number(Option(argv, "-l"));
        const uint64_t address = Number(Option(argv, "-o"));
        FlashDevice& dev = flash_.Device(device);
        // Rounds up to whole blocks: 100000 bytes with blocks of 0x10000 erase 0x20000 bytes from
        // the address.
        EraseBlocks(dev, address, address + (length + dev.eraseSize - 1) / dev.eraseSize * dev.eraseSize);
        Land(device, Region(source, Number(Option(argv, "-g")), length), address, false);
    } else if (EndsWith(argv[0], "/nandwrite") || EndsWith(argv[0], "/nandwrite_mboot")) {
        // The _mboot tool takes no device from its options; the other uses -p and falls back to
        // -o.
        const std::string device = EndsWith(argv[0], "_mboot") ? boot_ : !Option(argv, "-p").empty() ? Option(argv, "-p") : Option(argv, "-o");
        Land(device, Region(Option(argv, "-m"), Number(Option(argv, "-g")), Number(Option(argv, "-l"))), 0, true);
    } else if (EndsWith(argv[0], "/ubiupdatevol") && argv.size() == 7) {
        FlashDevice& dev = flash_.Device(argv[1]);
        EraseBlocks(dev, 0, dev.size);
        Land(argv[1], Region(argv[6], Number(argv[3]), Number(argv[5])), 0, false);
    }
}

} // namespace update_test
