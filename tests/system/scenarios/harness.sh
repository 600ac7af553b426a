# The harness's own checks: each passes on the right outcome and reports a
# failure on a wrong one, and the recorder's process 1 records what it should.
nor_flash
make_data "$T/x.bin" 131072
make_data "$T/y.bin" 131072

step "flash checks"
flash_fill "$NOR_DEV" "$T/x.bin"
expect_flash "$NOR_DEV" "$T/x.bin"
must_fail expect_flash "$NOR_DEV" "$T/y.bin"
must_fail expect_erased "$NOR_DEV" 0 65536
expect_erased "$NOR_DEV" 131072 65536

step "a reboot sequence is recorded, a wrong one is not taken for it"
rec_sh 'sleep 6; kill -TERM 1; sleep 2; kill -TERM 1; sleep 1; kill -TERM 1; echo r >/proc/rmc/test'
expect_status 0
expect_reboot
must_fail expect_no_reboot
rec_sh 'kill -TERM 1; sleep 1; kill -TERM 1; echo r >/proc/rmc/test'
must_fail expect_reboot
rec_sh 'reboot -f'
check "reboot(2) inside the recorder ends it and is recorded" grep -qx "reboot-syscall restart" "$OUT/signals"

step "daemons stopped by killall, not by anything else"
rec_sh 'killall daemon core; sleep 1'
expect_daemons_stopped
must_fail expect_daemons_running
rec_sh 'killall -9 daemon core; sleep 1'
must_fail expect_daemons_stopped

step "ptyrun types on a pseudo-terminal once it has gone raw, and only then"
rec_pty 'ok\r' /bin/sh -c '[ -t 0 ] && [ -t 1 ] && stty raw -echo && head -c 3 | od -A n -t x1'
expect_status 0
expect_stdout_has "6f 6b 0d"
rec_pty -t 3 'ok\r' /bin/sh -c 'read -r line; echo "got $line"'
check "a canonical terminal is not typed to" [ "$(cat "$OUT/status")" = timeout ]
expect_stdout_lacks "got"

step "status, output and time limit"
rec_sh 'echo out; echo err >&2; exit 3'
expect_status 3
must_fail expect_status 0
expect_stdout_is "out\n"
must_fail expect_stdout_has "err"
expect_stderr_has "err"
rec_run -t 2 /bin/sleep 30
check "a run past its limit is ended and marked" [ "$(cat "$OUT/status")" = timeout ]
