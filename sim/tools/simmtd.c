/*
 * simmtd: looks at MTD devices for the scenario checks.
 *
 *   simmtd info DEV                  "type T size S erasesize E writesize W"
 *   simmtd bad DEV                   offsets (hex) of bad blocks, one a line;
 *                                    "unsupported" when the driver cannot tell
 *   simmtd read DEV OFFSET LENGTH    raw bytes to stdout
 *   simmtd readgood DEV LENGTH       the first LENGTH bytes of the good blocks,
 *                                    bad blocks skipped (how NAND tools write)
 */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <mtd/mtd-user.h>

static int die(const char *what, const char *dev)
{
	fprintf(stderr, "simmtd: %s %s: %s\n", what, dev, strerror(errno));
	exit(1);
}

/* 1 bad, 0 good, -1 the driver has no bad-block query */
static int is_bad(int fd, const char *dev, uint64_t offset)
{
	loff_t ofs = (loff_t)offset;
	int r = ioctl(fd, MEMGETBADBLOCK, &ofs);

	if (r < 0 && errno == EOPNOTSUPP)
		return -1;
	if (r < 0)
		die("MEMGETBADBLOCK", dev);
	return r > 0;
}

static void copy_out(int fd, const char *dev, uint64_t offset, uint64_t length)
{
	static char buf[1 << 16];

	while (length > 0) {
		size_t chunk = length < sizeof(buf) ? (size_t)length : sizeof(buf);
		ssize_t n = pread(fd, buf, chunk, (off_t)offset);

		if (n <= 0)
			die("read", dev);
		if (fwrite(buf, 1, (size_t)n, stdout) != (size_t)n)
			die("write to stdout from", dev);
		offset += (uint64_t)n;
		length -= (uint64_t)n;
	}
}

int main(int argc, char **argv)
{
	struct mtd_info_user info;
	const char *cmd, *dev;
	int fd;

	if (argc < 3) {
		fprintf(stderr, "usage: simmtd info|bad|read|readgood DEV ...\n");
		return 2;
	}
	cmd = argv[1];
	dev = argv[2];
	fd = open(dev, O_RDONLY);
	if (fd < 0)
		die("open", dev);
	if (ioctl(fd, MEMGETINFO, &info) < 0)
		die("MEMGETINFO", dev);

	if (!strcmp(cmd, "info")) {
		printf("type %u size %u erasesize %u writesize %u\n", info.type,
		       info.size, info.erasesize, info.writesize);
	} else if (!strcmp(cmd, "bad")) {
		for (uint64_t a = 0; a < info.size; a += info.erasesize) {
			int bad = is_bad(fd, dev, a);

			if (bad < 0) {
				puts("unsupported");
				break;
			}
			if (bad)
				printf("0x%08llx\n", (unsigned long long)a);
		}
	} else if (!strcmp(cmd, "read") && argc == 5) {
		copy_out(fd, dev, strtoull(argv[3], NULL, 0), strtoull(argv[4], NULL, 0));
	} else if (!strcmp(cmd, "readgood") && argc == 4) {
		uint64_t left = strtoull(argv[3], NULL, 0);

		for (uint64_t a = 0; left > 0; a += info.erasesize) {
			uint64_t n = left < info.erasesize ? left : info.erasesize;

			if (a >= info.size) {
				fprintf(stderr, "simmtd: %s: not enough good blocks\n", dev);
				return 1;
			}
			if (is_bad(fd, dev, a) > 0)
				continue;
			copy_out(fd, dev, a, n);
			left -= n;
		}
	} else {
		fprintf(stderr, "simmtd: bad command line\n");
		return 2;
	}
	fflush(stdout);
	return 0;
}
