// The surroundings the version code reads: "/.version" redirected to a test
// file, the kernel files answered by a recording runner, and the update log
// in a private file.
#pragma once

#include "base/log.h"
#include "base/paths.h"
#include "support/fakes.h"
#include "support/path_redirect.h"
#include "version/admission.h"
#include "version/version.h"

#include <string>

namespace update_test {

class VersionEnv {
public:
    VersionEnv()
    {
        // Until a test writes it, "/.version" is a file that does not exist.
        dev_.Redirect(UPDATE_VERSION_FILE, VersionPath());
        UPDATE_ResetVersionRecord();
    }
    ~VersionEnv()
    {
        UPDATE_CloseLog();
        UPDATE_ResetVersionRecord();
    }

    void SetVersionFile(const std::string& text) { WriteFile(VersionPath(), text); }
    void SetBoardType(const std::string& output) { runner.AnswerOutput("cat /proc/board_type", output); }
    void SetUbootRev(const std::string& output) { runner.AnswerOutput("cat /proc/uboot_rev", output); }
    // The log stays closed unless a test opens it, as before an update run.
    void OpenLog() { UPDATE_OpenLog(LogPath().c_str()); }
    std::string Log() const { return ReadFile(LogPath()); }

    RecordingRunner runner;

private:
    std::string VersionPath() const { return dir_ / "version"; }
    std::string LogPath() const { return dir_ / "update.log"; }

    TempDir dir_;
    PathRedirectDev dev_;
    ScopedDeviceIo scopedDev_{dev_};
    ScopedRunner scopedRunner_{runner};
};

} // namespace update_test
