# Benchmark: the power-cut table of a whole update ("all": kernel, program
# and web of the fw_images package, 1.5, 3 and 1 MiB) on board 7's NAND,
# fetched by tftp: 6 cuts during the download and checks, 24 spread from the
# moment the kernel partition begins to change to the run's end, then up to
# 20 more that halve the gaps between cuts that left different states, down
# to 20 ms (cut_sweep, cut_classify_all in sim/guest/lib.sh). It prints
# every cut, the phases of the run and the brick window: the seconds in
# which a cut leaves kernel and program not of one generation (a new kernel
# with the old program does not boot), beside the run's own time.
fw_images
make_package "$T/Program.bin" "$FW_IMAGES"
serve "$T/Program.bin"
cut_bench "power cuts, whole update" all "/dev/mtd4 /dev/mtd5 /dev/mtd6" 6 20 44 20 /usr/bin/update -tftp 127.0.0.1 all -wait
