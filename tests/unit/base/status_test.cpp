#include "base/status.h"

#include "base/paths.h"
#include "support/fakes.h"
#include "support/sandbox.h"

#include "base/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <thread>

namespace {

using update_test::ReadFile;

uint32_t g_downloadRate = 0;
void HalfWithDownload(uint32_t* percent) { *percent = (*percent + g_downloadRate) / 2; }

TEST(Status, ProgressFileAndStatusFollowEachReport)
{
    EXPECT_IN_SANDBOX([] {
        UPDATE_ClearStatus();
        UPDATE_SetStatus(0, 0, 1);
        UPDATE_SetProgress(100);
        EXPECT_EQ(ReadFile(UPDATE_RATE_FILE), "100");
        UPDATE_STATUS_S st = UPDATE_GetStatus();
        EXPECT_EQ(st.iProgress, 100);
        EXPECT_EQ(st.iDone, 0);
        EXPECT_EQ(st.iErrCode, 0);

        UPDATE_SetProgress(99); // shorter value: only the new digits remain
        EXPECT_EQ(ReadFile(UPDATE_RATE_FILE), "99");

        UPDATE_SetProgress(101);
        EXPECT_EQ(ReadFile(UPDATE_RATE_FILE), "101");
        st = UPDATE_GetStatus();
        EXPECT_EQ(st.iErrCode, -1);
        EXPECT_EQ(st.iProgress, 99);
    });
}

TEST(Status, FailKeepsTheCodeOrLeavesMinusOne)
{
    EXPECT_IN_SANDBOX([] {
        UPDATE_ClearStatus();
        UPDATE_SetProgress(65);
        UPDATE_Fail(-4);
        EXPECT_EQ(ReadFile(UPDATE_RATE_FILE), "101");
        EXPECT_EQ(UPDATE_GetStatus().iErrCode, -4);

        UPDATE_ClearStatus();
        UPDATE_SetProgress(65);
        UPDATE_Fail(0);
        const UPDATE_STATUS_S st = UPDATE_GetStatus();
        EXPECT_EQ(st.iErrCode, -1);
        EXPECT_EQ(st.iProgress, 0);
        EXPECT_EQ(st.iDone, 0);
    });
}

// The watch ends the run on the first error code it sees, and that code is the
// exit status: a failure must never pass through -1 on its way to its own code.
TEST(Status, FailShowsOnlyItsOwnCode)
{
    EXPECT_IN_SANDBOX([] {
        std::atomic<bool> stop{false};
        std::atomic<int> seenMinusOne{0};
        std::thread watcher([&] {
            while (!stop)
                if (UPDATE_GetStatus().iErrCode == -1)
                    ++seenMinusOne;
        });
        for (int i = 0; i < 3000; ++i) {
            UPDATE_ClearStatus();
            UPDATE_Fail(-4);
        }
        stop = true;
        watcher.join();
        EXPECT_EQ(seenMinusOne.load(), 0);
    });
}

TEST(Status, ErrorCodeLeavesProgressAlone)
{
    UPDATE_ClearStatus();
    UPDATE_SetStatus(0, 40, 1);
    UPDATE_SetStatus(-3, 77, 0);
    const UPDATE_STATUS_S st = UPDATE_GetStatus();
    EXPECT_EQ(st.iErrCode, -3);
    EXPECT_EQ(st.iProgress, 40);
    EXPECT_EQ(st.iDone, 1);
}

TEST(Status, DownloadMergeBlendsValuesUpTo100Only)
{
    EXPECT_IN_SANDBOX([] {
        UPDATE_ClearStatus();
        UPDATE_SetProgressMerge(HalfWithDownload);
        g_downloadRate = 60;
        UPDATE_SetProgress(0);
        EXPECT_EQ(ReadFile(UPDATE_RATE_FILE), "30");
        g_downloadRate = 100;
        UPDATE_SetProgress(60);
        EXPECT_EQ(ReadFile(UPDATE_RATE_FILE), "80");
        UPDATE_SetProgress(101);
        EXPECT_EQ(ReadFile(UPDATE_RATE_FILE), "101");
        UPDATE_SetProgressMerge(nullptr);
    });
}

TEST(Status, UnwritableProgressFileStillUpdatesTheStatus)
{
    EXPECT_IN_SANDBOX([] {
        UPDATE_ClearStatus();
        ASSERT_EQ(::mkdir(UPDATE_RATE_FILE, 0755), 0); // a directory cannot be opened for writing
        ASSERT_EQ(UPDATE_OpenLog(), 0);
        update_test::StdoutCapture out;
        UPDATE_SetProgress(70);
        EXPECT_EQ(out.Take(), "");
        UPDATE_CloseLog();
        EXPECT_EQ(UPDATE_GetStatus().iProgress, 70);
        EXPECT_NE(ReadFile(UPDATE_LOG_FILE).find("]failed to open /tmp/update_rate.log fd -1 \n"), std::string::npos);
    });
}

} // namespace
