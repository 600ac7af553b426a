/*
 * sim_pause COUNT MICROS: COUNT pauses of MICROS microseconds made as the
 * updater makes the pause after each chunk it writes (usleep), then the
 * milliseconds they took in all. The download benchmark's measure of what
 * "COUNT x 1 ms" costs on the machine it runs on.
 */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void)
{
	struct timespec t;

	clock_gettime(CLOCK_MONOTONIC, &t);
	return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}

int main(int argc, char **argv)
{
	long count, i;
	unsigned micros;
	double start;

	if (argc != 3 || (count = atol(argv[1])) <= 0 || (micros = (unsigned)atol(argv[2])) == 0) {
		fprintf(stderr, "usage: sim_pause COUNT MICROS\n");
		return 2;
	}
	start = now_ms();
	for (i = 0; i < count; ++i)
		usleep(micros);
	printf("%.0f\n", now_ms() - start);
	return 0;
}
