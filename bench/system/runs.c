/*
 * sim_runs COUNT PROGRAM [ARG...]: starts PROGRAM COUNT times, one after the
 * other, as the partition writer starts a flash tool (vfork, execv, waitpid),
 * with its output going to /dev/null, and prints "MICROS MAXRSS FAULTS
 * CPU": the microseconds all the runs took, the largest peak resident size
 * of a run in KiB (the kernel's maxrss: VmHWM), and per run the page faults
 * and the microseconds of processor time (user and system). Both sides of
 * a comparison are started by it, so that each pays the same for its
 * process. Exit status 1, and no figures, when a run does not exit 0.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long now_us(void)
{
	struct timespec t;

	clock_gettime(CLOCK_MONOTONIC, &t);
	return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

/* one run: 0 when it exited 0; its usage in *usage */
static int run_once(char **argv, struct rusage *usage)
{
	int status;
	pid_t pid = vfork();

	if (pid == 0) {
		execv(argv[0], argv);
		_exit(127);
	}
	if (pid < 0 || wait4(pid, &status, 0, usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
		return 1;
	return 0;
}

int main(int argc, char **argv)
{
	long count, i, maxrss = 0;
	long long start, took, faults = 0, cpu = 0;
	struct rusage usage;
	int out, err, null, failed = 0;

	if (argc < 3 || (count = atol(argv[1])) <= 0) {
		fprintf(stderr, "usage: sim_runs COUNT PROGRAM [ARG...]\n");
		return 2;
	}
	fflush(stdout);
	out = dup(1);
	err = dup(2);
	null = open("/dev/null", O_WRONLY);
	if (out < 0 || err < 0 || null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) {
		perror("sim_runs");
		return 2;
	}
	start = now_us();
	for (i = 0; i < count && !failed; ++i) {
		failed = run_once(argv + 2, &usage);
		if (usage.ru_maxrss > maxrss)
			maxrss = usage.ru_maxrss;
		faults += usage.ru_minflt + usage.ru_majflt;
		cpu += (long long)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000 + usage.ru_utime.tv_usec +
		       usage.ru_stime.tv_usec;
	}
	took = now_us() - start;
	dup2(out, 1);
	dup2(err, 2);
	if (failed) {
		fprintf(stderr, "sim_runs: run %ld of %s failed\n", i, argv[2]);
		return 1;
	}
	printf("%lld %ld %lld %lld\n", took, maxrss, faults / count, cpu / count);
	return 0;
}
