# update -v and -i read the recorder's own files: /.version, and
# /proc/board_type and /proc/uboot_rev through cat.
nand_flash

step "version report from the recorder's files"
rec_run /usr/bin/update -v
expect_status 0
expect_stdout_is "Current version: R3120P05
Inerversion: QMTKX600Q001C01_240115
Board type: REC-K500-M16@64-B
Uboot version: RB60.10-201807
Build date: 2024-01-15 10:20:30
"

step "inner version report"
rec_run /usr/bin/update -i
expect_status 0
expect_stdout_is "Inerversion: QMTKX600Q001C01_240115\n"

step "the last of repeated lines counts, a last line without line end is read"
rec_put /.version "PUB:R3119P02\nINN:OLD\nPUB:   R3121P01 extra\nBUILD:2025-02-03 04:05:06\nINN:QMTKX700Q003C01"
rec_proc board_type "B"
rec_run /usr/bin/update -version
expect_status 0
expect_stdout_is "Current version: R3121P01
Inerversion: QMTKX700Q003C01
Board type: 
Uboot version: RB60.10-201807
Build date: 2025-02-03 04:05:06
"

step "nothing readable"
rm -f "$REC/.version"
rec_unreadable board_type uboot_rev
rec_run /usr/bin/update -v
expect_status 0
expect_stdout_is "open version file error
Current version: Unknown
Inerversion: Unknown
Board type: Unknown
Uboot version: Unknown
Build date:  
"
