/*
 * sim_runs COUNT PROGRAM [ARG...] [-- PROGRAM [ARG...]]: starts PROGRAM
 * COUNT times, one after the other, as the partition writer starts a flash
 * tool (vfork, execv, waitpid), with its output going to /dev/null. Given a
 * second program after "--", the two take turns, one run each, COUNT times:
 * a slow moment of the machine falls on both. Prints one line per program,
 * "MICROS MAXRSS FAULTS CPU": the microseconds its runs took in all, the
 * largest peak resident size of a run in KiB (the kernel's maxrss: VmHWM),
 * and per run the page faults and the microseconds of processor time (user
 * and system). Both sides of a comparison are started by it, so that each
 * pays the same for its process. Exit status 1, and no figures, when a run
 * does not exit 0.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

struct side {
	char **argv;
	long long micros, faults, cpu;
	long maxrss;
};

static long long now_us(void)
{
	struct timespec t;

	clock_gettime(CLOCK_MONOTONIC, &t);
	return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

/* one run of s: 0 when it exited 0 */
static int run_once(struct side *s)
{
	struct rusage usage;
	long long start = now_us();
	int status;
	pid_t pid = vfork();

	if (pid == 0) {
		execv(s->argv[0], s->argv);
		_exit(127);
	}
	if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
		return 1;
	s->micros += now_us() - start;
	if (usage.ru_maxrss > s->maxrss)
		s->maxrss = usage.ru_maxrss;
	s->faults += usage.ru_minflt + usage.ru_majflt;
	s->cpu += (long long)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000 + usage.ru_utime.tv_usec +
		  usage.ru_stime.tv_usec;
	return 0;
}

int main(int argc, char **argv)
{
	struct side sides[2];
	long count, i;
	int out, err, null, n = 1, k, failed = 0;

	if (argc < 3 || (count = atol(argv[1])) <= 0 || strcmp(argv[2], "--") == 0) {
		fprintf(stderr, "usage: sim_runs COUNT PROGRAM [ARG...] [-- PROGRAM [ARG...]]\n");
		return 2;
	}
	memset(sides, 0, sizeof(sides));
	sides[0].argv = argv + 2;
	for (k = 3; k < argc; k++)
		if (strcmp(argv[k], "--") == 0) {
			argv[k] = NULL;
			if (k + 1 == argc) {
				fprintf(stderr, "sim_runs: no program after --\n");
				return 2;
			}
			sides[1].argv = argv + k + 1;
			n = 2;
			break;
		}
	fflush(stdout);
	out = dup(1);
	err = dup(2);
	null = open("/dev/null", O_WRONLY);
	if (out < 0 || err < 0 || null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) {
		perror("sim_runs");
		return 2;
	}
	for (i = 0; i < count && !failed; ++i)
		for (k = 0; k < n && !failed; ++k)
			failed = run_once(&sides[k]);
	dup2(out, 1);
	dup2(err, 2);
	if (failed) {
		fprintf(stderr, "sim_runs: run %ld of %s failed\n", i, sides[k - 1].argv[0]);
		return 1;
	}
	for (k = 0; k < n; ++k)
		printf("%lld %ld %lld %lld\n", sides[k].micros, sides[k].maxrss, sides[k].faults / count,
		       sides[k].cpu / count);
	return 0;
}
