// Without libcurl on the recorder an HTTP(S) download fails with a message
// naming it; nothing else of the run needs it.
#include "base/paths.h"
#include "base/status.h"
#include "fetch/download.h"
#include "fetch/fetch.h"
#include "support/fakes.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace update_test;

// The part after the second colon is the loader's own error text, passed on unchanged.
constexpr const char* kMissing =
    "cannot load libcurl.so.4, needed for HTTP(S) downloads: libcurl.so.4: cannot open shared object file: No such "
    "file or directory\n";

TEST(CurlLibrary, WithoutLibcurlADownloadFailsNamingIt)
{
    EXPECT_IN_SANDBOX([] {
        UPDATE_ClearStatus();
        UPDATE_ResetDownloadStat();
        // The loader that lacks the library must be installed before the first download, which is
        // when the load is tried.
        MissingLibraries missing({"libcurl.so.4"});
        ScopedLoader scoped(missing);

        StdoutCapture download;
        EXPECT_EQ(UPDATE_CloudDownload("https://10.0.0.1/fw/Program.bin"), -1);
        // The cloud download adds its own closing line after the cause, and the file fetch below
        // adds a different one.
        EXPECT_EQ(download.Take(), std::string(kMissing) + "NULL pointer\n");

        StdoutCapture sig;
        EXPECT_EQ(UPDATE_FetchUrlToFile("https://10.0.0.1/fw/Program.bin.sig", "/tmp/Program.bin.sig", 513), -1);
        EXPECT_EQ(sig.Take(), std::string(kMissing) +
                                  "cannot fetch https://10.0.0.1/fw/Program.bin.sig into /tmp/Program.bin.sig\n");
        // One try for each call: a failed load is not remembered, so the second call tries again
        // and reports the cause anew.
        EXPECT_EQ(missing.opened, (std::vector<std::string>{"libcurl.so.4", "libcurl.so.4"}));
    });
}

} // namespace
