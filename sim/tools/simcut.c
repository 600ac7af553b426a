/*
 * simcut: the power cut of one simulated recorder run (see cut_run in
 * guest/lib.sh).
 *
 *   simcut -b PID -o OUTDIR [-l LOG] [-f DEV | -a TEXT]... [-k N] MS|-
 *
 * PID is the shell that runs rec_run, in the background of the scenario.
 * simcut finds the run's process 1 (recinit, the only child of that shell's
 * unshare) and waits for OUTDIR/t0, which the run's command writes from
 * /proc/uptime as it starts. Meanwhile and then it watches for events, in
 * the order given: -f DEV, the first page of DEV differs from what it held
 * when simcut started (its erase or write has begun); -a TEXT, TEXT shows
 * in the file LOG. Events come in their order: only the next one is looked
 * for, every millisecond (raw page reads, no ECC), so that the watching
 * takes next to nothing from the run.
 *
 * It cuts the power MS milliseconds after the run's start, or with -k N
 * after the N-th event (not before it comes); "-" cuts nothing. The cut is
 * SIGKILL to the run's process 1, sent only while that process is still
 * recinit and the child of the unshare; the kernel then kills every other
 * process of the namespace. Prints "seen N MS" for each event (MS "-":
 * not before the cut or the run's end) and "cut MS" ("-": the run had
 * ended), in milliseconds after the run's start. Exit status 0, 2 for bad
 * arguments, 3 when the run ended before its command started.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>
#include <mtd/mtd-user.h>

#define PAGE 2048
#define LOG_MAX (1 << 20)
#define MAX_EVENTS 8

struct event {
	const char *dev;  /* a device whose first page changes, or */
	const char *text; /* a text in the log */
	int fd;
	char before[PAGE];
	long seen;        /* ms after the start, -1 not yet */
};

static long now_ms(void)
{
	struct timespec t;

	/* the clock of /proc/uptime */
	clock_gettime(CLOCK_BOOTTIME, &t);
	return (long)t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

static void pause_ms(long ms)
{
	struct timespec t = { ms / 1000, (ms % 1000) * 1000000L };

	while (nanosleep(&t, &t) != 0 && errno == EINTR)
		;
}

/* the whole of a small file, terminated; 0 bytes when it cannot be read */
static size_t read_file(const char *path, char *buf, size_t size)
{
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	size_t got = 0;
	ssize_t n;

	if (fd < 0) {
		buf[0] = '\0';
		return 0;
	}
	while (got + 1 < size && (n = read(fd, buf + got, size - 1 - got)) > 0)
		got += (size_t)n;
	close(fd);
	buf[got] = '\0';
	return got;
}

/* the first child of pid whose name is comm, or 0 */
static pid_t child_named(pid_t pid, const char *comm)
{
	char path[64], list[512], name[64];
	char *p, *end;

	snprintf(path, sizeof(path), "/proc/%d/task/%d/children", (int)pid, (int)pid);
	read_file(path, list, sizeof(list));
	for (p = list;; p = end) {
		long c = strtol(p, &end, 10);

		if (end == p || c <= 0)
			return 0;
		snprintf(path, sizeof(path), "/proc/%ld/comm", c);
		read_file(path, name, sizeof(name));
		name[strcspn(name, "\n")] = '\0';
		if (strcmp(name, comm) == 0)
			return (pid_t)c;
	}
}

static int open_watch(struct event *e)
{
	e->fd = open(e->dev, O_RDONLY | O_CLOEXEC);
	if (e->fd < 0)
		return -1;
	/* a raw read is a copy of the page: the watch costs the run little */
	ioctl(e->fd, MTDFILEMODE, MTD_FILE_MODE_RAW);
	return pread(e->fd, e->before, PAGE, 0) == PAGE ? 0 : -1;
}

static int happened(const struct event *e, const char *log, char *buf)
{
	char page[PAGE];

	if (e->dev)
		return pread(e->fd, page, PAGE, 0) == PAGE && memcmp(page, e->before, PAGE) != 0;
	return read_file(log, buf, LOG_MAX) > 0 && strstr(buf, e->text) != NULL;
}

int main(int argc, char **argv)
{
	static struct event ev[MAX_EVENTS];
	static char buf[LOG_MAX];
	const char *outdir = NULL, *log = NULL;
	char path[4096], stamp[64];
	pid_t shell = 0, unshare = 0, init = 0;
	long start, at = -1, cut = -1, ms = -1;
	int opt, nev = 0, next = 0, after = 0, i, n;

	while ((opt = getopt(argc, argv, "b:o:l:f:a:k:")) != -1) {
		switch (opt) {
		case 'b': shell = (pid_t)atoi(optarg); break;
		case 'o': outdir = optarg; break;
		case 'l': log = optarg; break;
		case 'f':
		case 'a':
			if (nev == MAX_EVENTS)
				return 2;
			ev[nev].dev = opt == 'f' ? optarg : NULL;
			ev[nev].text = opt == 'a' ? optarg : NULL;
			ev[nev++].seen = -1;
			break;
		case 'k': after = atoi(optarg); break;
		default: return 2;
		}
	}
	if (shell <= 0 || !outdir || optind + 1 != argc || after < 0 || after > nev) {
		fprintf(stderr, "usage: simcut -b PID -o OUTDIR [-l LOG] [-f DEV | -a TEXT]... [-k N] MS|-\n");
		return 2;
	}
	if (strcmp(argv[optind], "-") != 0)
		ms = atol(argv[optind]);
	for (i = 0; i < nev; i++) {
		if (ev[i].text && !log) {
			fprintf(stderr, "simcut: -a needs -l LOG\n");
			return 2;
		}
		if (ev[i].dev && open_watch(&ev[i]) != 0) {
			fprintf(stderr, "simcut: cannot read %s: %s\n", ev[i].dev, strerror(errno));
			return 2;
		}
	}

	snprintf(path, sizeof(path), "%s/t0", outdir);
	for (;;) {
		if (!unshare)
			unshare = child_named(shell, "unshare");
		if (unshare && !init)
			init = child_named(unshare, "recinit");
		if (init && read_file(path, stamp, sizeof(stamp)) > 0 && strchr(stamp, '\n'))
			break;
		if (kill(shell, 0) != 0)
			return 3;
		pause_ms(1);
	}
	start = (long)(strtod(stamp, NULL) * 1000.0 + 0.5);
	if (ms >= 0 && after == 0)
		at = start + ms;

	for (n = 0;; n++) {
		long now = now_ms();

		if (at >= 0 && now >= at)
			break;
		if (next < nev && happened(&ev[next], log, buf)) {
			ev[next++].seen = now - start;
			if (ms >= 0 && next == after)
				at = now + ms;
			continue;
		}
		/* the run's end: its process 1 is gone */
		if (n % 10 == 0 && child_named(unshare, "recinit") != init)
			break;
		pause_ms(1);
	}
	if (at >= 0 && child_named(unshare, "recinit") == init && kill(init, SIGKILL) == 0)
		cut = now_ms() - start;
	for (i = 0; i < nev; i++) {
		if (ev[i].seen >= 0)
			printf("seen %d %ld\n", i + 1, ev[i].seen);
		else
			printf("seen %d -\n", i + 1);
	}
	if (cut >= 0)
		printf("cut %ld\n", cut);
	else
		printf("cut -\n");
	return 0;
}
