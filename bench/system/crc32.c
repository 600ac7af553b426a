/*
 * sim_crc32 FILE: zlib's crc32 over the whole file in 256 KiB reads, printed
 * in hex; the peer of the updater's package checksum in the whole-update
 * benchmark.
 */
#include <stdio.h>
#include <stdlib.h>
#include <zlib.h>

int main(int argc, char **argv)
{
	static unsigned char buf[256 * 1024];
	uLong crc = crc32(0L, Z_NULL, 0);
	size_t n;
	FILE *f;

	if (argc != 2 || !(f = fopen(argv[1], "rb"))) {
		fprintf(stderr, "usage: sim_crc32 FILE\n");
		return 2;
	}
	while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
		crc = crc32(crc, buf, (uInt)n);
	if (ferror(f)) {
		perror("sim_crc32");
		return 1;
	}
	fclose(f);
	printf("%08lx\n", crc);
	return 0;
}
