/*
 * simfollow: shows files of a running command as they change.
 *
 *   simfollow -s STOPFILE [-p PID] [-i MS] [-f PREFIX=FILE]... [-v LABEL=FILE]...
 *
 *   -f  each complete line added to FILE, after PREFIX; of a line that
 *       rewrites itself with \r only the last text, as a terminal shows it
 *   -v  each new value (content) of FILE, with the seconds since the start,
 *       and a bar when it is a percentage (0 to 100)
 * The files may not exist yet and may be made anew (then read from their
 * start). Looks every MS milliseconds (default 100) and ends, after a last
 * look, once STOPFILE is not empty or process PID is gone.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define MAX_FILES 8
#define LINE_MAX_LEN 4096
#define VALUE_MAX_LEN 256

struct followed {
	const char *prefix, *path;
	off_t offset;
	ino_t inode;
	char line[LINE_MAX_LEN];
	size_t used;
};

struct watched {
	const char *label, *path;
	char value[VALUE_MAX_LEN];
};

static struct followed follows[MAX_FILES];
static struct watched watches[MAX_FILES];
static int nfollows, nwatches;
static struct timespec start;

static void emit_line(struct followed *f)
{
	char *text = f->line;
	char *cr;

	f->line[f->used] = '\0';
	if (f->used > 0 && f->line[f->used - 1] == '\r')
		f->line[f->used - 1] = '\0';
	cr = strrchr(text, '\r');
	if (cr)
		text = cr + 1;
	printf("%s%s\n", f->prefix, text);
	f->used = 0;
}

/* a full line buffer: drop the text that a later \r rewrote, or show the
 * line so far when there is none */
static void make_room(struct followed *f)
{
	char *cr = memrchr(f->line, '\r', f->used);

	if (!cr || cr == f->line) {
		emit_line(f);
		return;
	}
	f->used -= (size_t)(cr - f->line);
	memmove(f->line, cr, f->used);
}

static void read_followed(struct followed *f, int last)
{
	char buf[8192];
	struct stat st;
	ssize_t n;
	int fd = open(f->path, O_RDONLY | O_CLOEXEC);

	if (fd < 0)
		return;
	if (fstat(fd, &st) == 0 && (st.st_ino != f->inode || st.st_size < f->offset)) {
		f->inode = st.st_ino;
		f->offset = 0;
		f->used = 0;
	}
	while ((n = pread(fd, buf, sizeof(buf), f->offset)) > 0) {
		for (ssize_t i = 0; i < n; i++) {
			if (buf[i] == '\n') {
				emit_line(f);
			} else {
				if (f->used == sizeof(f->line) - 1)
					make_room(f);
				f->line[f->used++] = buf[i];
			}
		}
		f->offset += n;
	}
	close(fd);
	if (last && f->used > 0)
		emit_line(f);
}

static double seconds(void)
{
	struct timespec now;

	clock_gettime(CLOCK_MONOTONIC, &now);
	return (double)(now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9;
}

static void read_watched(struct watched *w)
{
	char now[VALUE_MAX_LEN];
	ssize_t n;
	int fd = open(w->path, O_RDONLY | O_CLOEXEC);
	char *end;
	long percent;

	if (fd < 0)
		return;
	n = read(fd, now, sizeof(now) - 1);
	close(fd);
	if (n <= 0)
		return;
	while (n > 0 && (now[n - 1] == '\n' || now[n - 1] == '\r' || now[n - 1] == ' '))
		n--;
	now[n] = '\0';
	if (n == 0 || strcmp(now, w->value) == 0)
		return;
	memcpy(w->value, now, (size_t)n + 1);
	printf("%7.1f s  %s: %s", seconds(), w->label, now);
	percent = strtol(now, &end, 10);
	if (*end == '\0' && percent >= 0 && percent <= 100) {
		char bar[26];
		int full = (int)(percent / 4);

		memset(bar, '#', (size_t)full);
		memset(bar + full, '.', (size_t)(25 - full));
		bar[25] = '\0';
		printf("  [%s] %3ld %%", bar, percent);
	}
	printf("\n");
}

static int stop_now(const char *stopfile, pid_t pid)
{
	struct stat st;

	if (stat(stopfile, &st) == 0 && st.st_size > 0)
		return 1;
	return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
}

static int split(char *arg, const char **name, const char **path)
{
	char *eq = strchr(arg, '=');

	if (!eq || eq[1] == '\0')
		return -1;
	*eq = '\0';
	*name = arg;
	*path = eq + 1;
	return 0;
}

static void usage(void)
{
	fprintf(stderr, "usage: simfollow -s STOPFILE [-p PID] [-i MS] [-f PREFIX=FILE]... [-v LABEL=FILE]...\n");
	exit(2);
}

int main(int argc, char **argv)
{
	const char *stopfile = NULL;
	pid_t pid = 0;
	long interval_ms = 100;
	int opt, last = 0;

	while ((opt = getopt(argc, argv, "s:p:i:f:v:")) != -1) {
		switch (opt) {
		case 's':
			stopfile = optarg;
			break;
		case 'p':
			pid = (pid_t)atoi(optarg);
			break;
		case 'i':
			interval_ms = atol(optarg);
			break;
		case 'f':
			if (nfollows == MAX_FILES ||
			    split(optarg, &follows[nfollows].prefix, &follows[nfollows].path) != 0)
				usage();
			nfollows++;
			break;
		case 'v':
			if (nwatches == MAX_FILES ||
			    split(optarg, &watches[nwatches].label, &watches[nwatches].path) != 0)
				usage();
			nwatches++;
			break;
		default:
			usage();
		}
	}
	if (!stopfile || optind != argc || interval_ms <= 0)
		usage();
	clock_gettime(CLOCK_MONOTONIC, &start);
	do {
		struct timespec pause = { interval_ms / 1000, (interval_ms % 1000) * 1000000L };

		last = stop_now(stopfile, pid);
		for (int i = 0; i < nwatches; i++)
			read_watched(&watches[i]);
		for (int i = 0; i < nfollows; i++)
			read_followed(&follows[i], last);
		fflush(stdout);
		if (!last)
			nanosleep(&pause, NULL);
	} while (!last);
	return 0;
}
