/*
 * simnvram: talks to the parameter device the way the updater does, for the
 * harness's own checks of /dev/hal_nvram.
 *
 *   simnvram get NAME          prints the value; status 1 and the error when refused
 *   simnvram set NAME VALUE
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

struct nvram_para {
	char name[64];
	char value[1024];
};

_Static_assert(sizeof(struct nvram_para) == 1088, "the record is 1088 bytes");

int main(int argc, char **argv)
{
	struct nvram_para rec;
	int get = argc == 3 && !strcmp(argv[1], "get");
	int set = argc == 4 && !strcmp(argv[1], "set");
	int fd, r;

	if (!get && !set) {
		fprintf(stderr, "usage: simnvram get NAME | set NAME VALUE\n");
		return 2;
	}
	memset(&rec, 0, sizeof(rec));
	snprintf(rec.name, sizeof(rec.name), "%s", argv[2]);
	if (set)
		snprintf(rec.value, sizeof(rec.value), "%s", argv[3]);
	fd = open("/dev/hal_nvram", O_RDWR);
	if (fd < 0) {
		fprintf(stderr, "simnvram: /dev/hal_nvram: %s\n", strerror(errno));
		return 1;
	}
	r = ioctl(fd, get ? 0x40614 : 0x40615, &rec);
	close(fd);
	if (r != 0) {
		fprintf(stderr, "simnvram: %s %s: %s\n", argv[1], argv[2], strerror(errno));
		return 1;
	}
	if (get)
		printf("%s\n", rec.value);
	return 0;
}
