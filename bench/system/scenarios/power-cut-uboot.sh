# Benchmark: the power-cut table of a boot loader update that re-seals the
# environment pair from 512 KiB to 128 KiB on board 7's NAND (the recorder
# of cut_prepare_uboot), fetched by tftp: 4 cuts during the download and
# checks, 16 spread from the moment the environment begins to change to the
# run's end, then up to 16 more that halve the gaps between cuts that left
# different states, down to 10 ms (cut_sweep, cut_classify_uboot in
# sim/guest/lib.sh). Every cut must leave the boot loader in flash (old:
# 512 KiB, new: 128 KiB, torn: both) a copy it can read, never both copies
# invalid; the brick window is the time the boot loader itself is torn.
fw_images
PKG_PUBLIC=R3122P15 make_package "$T/Program.bin" "$FW_IMAGES"
serve "$T/Program.bin"
cut_bench "power cuts, boot loader" uboot "/dev/mtd2 /dev/mtd1 /dev/mtd7" 4 16 36 10 /usr/bin/update -tftp 127.0.0.1 u-boot -wait
