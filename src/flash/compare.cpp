#include "flash/compare.h"

#include "base/fd.h"
#include "sys/sys.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/ioctl.h>
#include <mtd/mtd-user.h>
#include <unistd.h>

namespace {

// Read in pieces of at most this size: one NAND erase block of the
// recorder's chips, and few enough calls that the driver's cost per call
// stays small beside its cost per page.
constexpr size_t kPiece = 128 * 1024;

using Verdict = UPDATE_FLASH_VERDICT_E;

// Offset of the first byte of p that differs from q, or n.
size_t FirstDifference(const uint8_t* p, const uint8_t* q, size_t n)
{
    constexpr size_t kStep = 4096;
    size_t at = 0;
    while (at < n && std::memcmp(p + at, q + at, std::min(kStep, n - at)) == 0)
        at += kStep;
    if (at >= n)
        return n;
    while (p[at] == q[at])
        ++at;
    return at;
}

// Offset of the first byte that is not 0xff, or n.
size_t FirstNotErased(const uint8_t* p, size_t n)
{
    constexpr uint64_t kErased = ~uint64_t{0};
    size_t at = 0;
    for (; at + sizeof(uint64_t) <= n; at += sizeof(uint64_t)) {
        uint64_t word;
        std::memcpy(&word, p + at, sizeof(word));
        if (word != kErased)
            break;
    }
    while (at < n && p[at] == 0xFF)
        ++at;
    return at;
}

// Reads len bytes of an ordinary file at offset, repeating partial reads:
// the bytes read, or -1.
ssize_t ReadFileAt(int fd, void* pBuf, size_t len, uint64_t offset)
{
    size_t done = 0;
    while (done < len) {
        const ssize_t got = ::pread(fd, static_cast<uint8_t*>(pBuf) + done, len - done,
                                    static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

// One compare: the image bytes are fed in the order the device holds them,
// with the device offset each piece was read from.
class Comparer {
public:
    Comparer(const UPDATE_FLASH_IMAGE_S& image, UPDATE_FLASH_DIFF_S* pDiff) : image_(image), diff_(*pDiff) {}

    // False when the image has no usable source (or no memory for its file's bytes).
    bool Init()
    {
        const bool digests = image_.pulDigests != nullptr && image_.ulChunk != 0 && image_.pfnDigest != nullptr;
        const int sources = (image_.pucBytes != nullptr) + (image_.iFd >= 0) + digests;
        if (image_.ulLength != 0 && sources != 1)
            return false;
        if (image_.iFd >= 0) {
            fileBuf_.reset(new (std::nothrow) uint8_t[kPiece]);
            return fileBuf_ != nullptr;
        }
        return true;
    }

    uint32_t Done() const { return done_; }

    // n bytes of the image read from the device at devAt; false once the
    // verdict is in (a difference, or a failed read of the image's file).
    bool Image(const uint8_t* p, size_t n, uint64_t devAt)
    {
        if (image_.pucBytes != nullptr)
            return Bytes(p, image_.pucBytes + done_, n, devAt);
        if (image_.iFd >= 0)
            return File(p, n, devAt);
        return Digests(p, n, devAt);
    }

    Verdict Differs(uint64_t at, uint32_t span)
    {
        diff_.eVerdict = Verdict::kDiffers;
        diff_.ullAt = at;
        diff_.ulSpan = span;
        return Verdict::kDiffers;
    }
    Verdict Unreadable(uint64_t at, bool file, int err)
    {
        diff_.eVerdict = Verdict::kUnreadable;
        diff_.ullAt = at;
        diff_.bFile = file;
        diff_.iErrno = err != 0 ? err : EIO;
        return Verdict::kUnreadable;
    }

private:
    bool Bytes(const uint8_t* p, const uint8_t* want, size_t n, uint64_t devAt)
    {
        const size_t at = FirstDifference(p, want, n);
        if (at < n) {
            Differs(devAt + at, 1);
            return false;
        }
        done_ += static_cast<uint32_t>(n);
        return true;
    }

    bool File(const uint8_t* p, size_t n, uint64_t devAt)
    {
        const uint64_t fileAt = image_.ullFileOffset + done_;
        errno = 0;
        if (ReadFileAt(image_.iFd, fileBuf_.get(), n, fileAt) != static_cast<ssize_t>(n)) {
            Unreadable(fileAt, true, errno);
            return false;
        }
        return Bytes(p, fileBuf_.get(), n, devAt);
    }

    // The bytes go into the running digest of their chunk; a chunk that is
    // complete is held against its digest.
    bool Digests(const uint8_t* p, size_t n, uint64_t devAt)
    {
        while (n > 0) {
            const uint32_t chunk = done_ / image_.ulChunk;
            const uint32_t chunkLen = std::min(image_.ulChunk, image_.ulLength - chunk * image_.ulChunk);
            const uint32_t inChunk = done_ - chunk * image_.ulChunk;
            if (inChunk == 0) {
                state_ = image_.ulDigestInit;
                chunkAt_ = devAt;
            }
            const size_t take = std::min<size_t>(n, chunkLen - inChunk);
            state_ = image_.pfnDigest(p, take, state_);
            done_ += static_cast<uint32_t>(take);
            if (inChunk + take == chunkLen && state_ != image_.pulDigests[chunk]) {
                Differs(chunkAt_, chunkLen);
                return false;
            }
            p += take;
            devAt += take;
            n -= take;
        }
        return true;
    }

    const UPDATE_FLASH_IMAGE_S& image_;
    UPDATE_FLASH_DIFF_S& diff_;
    std::unique_ptr<uint8_t[]> fileBuf_;
    uint32_t done_ = 0;     // image bytes compared
    uint32_t state_ = 0;    // the running digest of the current chunk
    uint64_t chunkAt_ = 0;  // where the current chunk starts on the device
};

// The device's size and erase size, when the expectation needs them.
struct DEVICE_SHAPE_S {
    bool bKnown = false;
    uint64_t ullSize = 0;
    uint32_t ulEraseSize = 0;
};

// Whether the block holding offset is bad: 1 bad, 0 good or no such query
// (NOR: the checking stops), -1 when the query fails.
int BlockIsBad(const base::UniqueFd& dev, uint64_t offset, bool* pbChecking)
{
    long long at = static_cast<long long>(offset);
    const int answer = dev.Io().Ioctl(dev.Get(), MEMGETBADBLOCK, &at);
    if (answer >= 0)
        return answer > 0 ? 1 : 0;
    if (errno != EOPNOTSUPP)
        return -1;
    *pbChecking = false;
    return 0;
}

} // namespace

UPDATE_FLASH_VERDICT_E UPDATE_CompareFlash(const UPDATE_FLASH_EXPECT_S* pstExpect, UPDATE_FLASH_DIFF_S* pstDiff)
{
    const UPDATE_FLASH_EXPECT_S& expect = *pstExpect;
    *pstDiff = UPDATE_FLASH_DIFF_S{};
    Comparer cmp(expect.stImage, pstDiff);
    const std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[kPiece]);
    if (!buf)
        return cmp.Unreadable(expect.ullStart, false, ENOMEM);
    if (!cmp.Init())
        return cmp.Unreadable(expect.ullStart, true, EINVAL);

    errno = 0;
    const base::UniqueFd dev = base::OpenDevice(expect.pszDevice, O_RDONLY);
    if (!dev.Valid())
        return cmp.Unreadable(expect.ullStart, false, errno);
    DEVICE_SHAPE_S shape;
    if (expect.bSkipBad || expect.ullEnd == UPDATE_FLASH_TO_END) {
        mtd_info_user info{};
        if (dev.Io().Ioctl(dev.Get(), MEMGETINFO, &info) != 0 || info.erasesize == 0)
            return cmp.Unreadable(expect.ullStart, false, errno != 0 ? errno : EINVAL);
        shape = DEVICE_SHAPE_S{true, info.size, info.erasesize};
    }
    const uint64_t end = expect.ullEnd == UPDATE_FLASH_TO_END ? shape.ullSize : expect.ullEnd;
    const uint32_t length = expect.stImage.ulLength;

    bool checking = expect.bSkipBad;
    uint64_t checkedBlock = UINT64_MAX;
    uint64_t pos = expect.ullStart;
    for (;;) {
        if (cmp.Done() == length && pos >= end)
            return UPDATE_FLASH_VERDICT_E::kEqual;
        // The rest of the image, or of its tail, would lie past the device's end.
        if (shape.bKnown && pos >= shape.ullSize)
            return cmp.Differs(shape.ullSize, 0);
        uint64_t readEnd = pos + kPiece;
        if (shape.bKnown) {
            const uint64_t block = pos / shape.ulEraseSize;
            const uint64_t blockEnd = (block + 1) * shape.ulEraseSize;
            if (checking && block != checkedBlock) {
                checkedBlock = block;
                const int bad = BlockIsBad(dev, block * shape.ulEraseSize, &checking);
                if (bad < 0)
                    return cmp.Unreadable(pos, false, errno);
                if (bad > 0) {
                    pos = blockEnd;
                    continue;
                }
            }
            readEnd = std::min(readEnd, std::min(blockEnd, shape.ullSize));
        }
        // Past the image, only what the tail covers is read.
        const uint64_t imageLeft = length - cmp.Done();
        if (imageLeft == 0)
            readEnd = std::min(readEnd, end);
        const size_t want = static_cast<size_t>(readEnd - pos);
        errno = 0;
        if (dev.Io().Seek(dev.Get(), static_cast<off_t>(pos), SEEK_SET) != static_cast<off_t>(pos))
            return cmp.Unreadable(pos, false, errno);
        const ssize_t got = base::ReadFull(dev, buf.get(), want);
        if (got < 0)
            return cmp.Unreadable(pos, false, errno);
        // A device that ends sooner holds neither the rest of the image nor its tail.
        if (got == 0)
            return cmp.Differs(pos, 0);
        const size_t n = static_cast<size_t>(got);
        const size_t inImage = static_cast<size_t>(std::min<uint64_t>(imageLeft, n));
        if (inImage > 0 && !cmp.Image(buf.get(), inImage, pos))
            return pstDiff->eVerdict;
        if (pos + inImage < end) {
            const size_t inTail = static_cast<size_t>(std::min<uint64_t>(n - inImage, end - pos - inImage));
            const size_t at = FirstNotErased(buf.get() + inImage, inTail);
            if (at < inTail)
                return cmp.Differs(pos + inImage + at, 1);
        }
        pos += n;
    }
}
