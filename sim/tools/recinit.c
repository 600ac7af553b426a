/*
 * recinit: process 1 of one simulated recorder run (a PID namespace).
 *
 *   recinit -o OUTDIR -t SECONDS [-i STDIN] [-d DAEMON]... -- COMMAND [ARG]...
 *
 * Starts the dummy daemons, runs COMMAND with stdout and stderr captured,
 * and records what a recorder's init would see:
 *   OUTDIR/signals   one line per signal sent to process 1 ("TERM 6012",
 *                    milliseconds since COMMAND started): the reboot request
 *   OUTDIR/children  "start PID PATH", and "exit PID PATH status N|signal N MS"
 *                    or "alive PID PATH" for the daemons
 *   OUTDIR/status    "exit N", "signal N" or "timeout" for COMMAND
 *   OUTDIR/stdout, OUTDIR/stderr
 * It ends when COMMAND ends (or its time is up); the kernel then removes
 * whatever is left in the namespace.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MAX_DAEMONS 8

static int signals_fd = -1;
static struct timespec command_start;
static volatile sig_atomic_t timed_out;

static long elapsed_ms(void)
{
	struct timespec now;

	clock_gettime(CLOCK_MONOTONIC, &now);
	return (now.tv_sec - command_start.tv_sec) * 1000L +
	       (now.tv_nsec - command_start.tv_nsec) / 1000000L;
}

/* async-signal-safe: no stdio in here */
static void on_signal(int sig)
{
	char line[64];
	const char *name = sig == SIGTERM ? "TERM" : sig == SIGUSR1 ? "USR1" :
			   sig == SIGUSR2 ? "USR2" : sig == SIGINT ? "INT" : "HUP";
	char digits[24];
	long ms = elapsed_ms();
	size_t n = 0, d = 0;

	while (*name)
		line[n++] = *name++;
	line[n++] = ' ';
	if (ms < 0)
		ms = 0;
	do {
		digits[d++] = (char)('0' + ms % 10);
		ms /= 10;
	} while (ms > 0);
	while (d > 0)
		line[n++] = digits[--d];
	line[n++] = '\n';
	if (write(signals_fd, line, n) < 0) {
		/* nothing to do about it inside a handler */
	}
}

static void on_alarm(int sig)
{
	(void)sig;
	timed_out = 1;
}

static int open_out(const char *dir, const char *name, int flags)
{
	char path[4096];
	int fd;

	snprintf(path, sizeof(path), "%s/%s", dir, name);
	fd = open(path, flags | O_CLOEXEC, 0644);
	if (fd < 0) {
		fprintf(stderr, "recinit: %s: %s\n", path, strerror(errno));
		exit(2);
	}
	return fd;
}

static pid_t start(char *const argv[], int in, int out, int err)
{
	pid_t pid = fork();

	if (pid == 0) {
		sigset_t none;

		sigemptyset(&none);
		sigprocmask(SIG_SETMASK, &none, NULL);
		signal(SIGTERM, SIG_DFL);
		signal(SIGUSR1, SIG_DFL);
		signal(SIGUSR2, SIG_DFL);
		signal(SIGINT, SIG_DFL);
		signal(SIGHUP, SIG_DFL);
		signal(SIGALRM, SIG_DFL);
		dup2(in, 0);
		dup2(out, 1);
		dup2(err, 2);
		execv(argv[0], argv);
		fprintf(stderr, "recinit: cannot run %s: %s\n", argv[0], strerror(errno));
		_exit(127);
	}
	return pid;
}

static void describe(char *buf, size_t size, int status)
{
	if (WIFEXITED(status))
		snprintf(buf, size, "exit %d", WEXITSTATUS(status));
	else
		snprintf(buf, size, "signal %d", WTERMSIG(status));
}

static void note_exit(FILE *children, pid_t pid, int status, char **daemons,
		      pid_t *daemon_pids, int ndaemons)
{
	char what[32];
	int i;

	describe(what, sizeof(what), status);
	for (i = 0; i < ndaemons; i++) {
		if (daemon_pids[i] == pid) {
			fprintf(children, "exit %d %s %s %ld\n", (int)pid,
				daemons[i], what, elapsed_ms());
			daemon_pids[i] = 0;
		}
	}
}

int main(int argc, char **argv)
{
	const char *outdir = NULL, *input = "/dev/null";
	char *daemons[MAX_DAEMONS];
	pid_t daemon_pids[MAX_DAEMONS];
	int ndaemons = 0, limit = 60, opt, i;
	struct sigaction sa;
	FILE *children;
	pid_t command;
	int in, out, err, status_fd, null_fd;

	while ((opt = getopt(argc, argv, "+o:t:i:d:")) != -1) {
		switch (opt) {
		case 'o': outdir = optarg; break;
		case 't': limit = atoi(optarg); break;
		case 'i': input = optarg; break;
		case 'd':
			if (ndaemons < MAX_DAEMONS)
				daemons[ndaemons++] = optarg;
			break;
		default:
			fprintf(stderr, "usage: recinit -o OUTDIR -t SECONDS [-i STDIN] [-d DAEMON]... -- COMMAND...\n");
			return 2;
		}
	}
	if (!outdir || optind >= argc) {
		fprintf(stderr, "recinit: need -o OUTDIR and a command\n");
		return 2;
	}

	setenv("PATH", "/bin:/sbin:/usr/bin:/usr/sbin", 1);
	setenv("HOME", "/", 1);
	if (chdir("/") != 0)
		return 2;
	signals_fd = open_out(outdir, "signals", O_WRONLY | O_CREAT | O_TRUNC | O_APPEND);
	children = fdopen(open_out(outdir, "children", O_WRONLY | O_CREAT | O_TRUNC), "w");
	status_fd = open_out(outdir, "status", O_WRONLY | O_CREAT | O_TRUNC);
	out = open_out(outdir, "stdout", O_WRONLY | O_CREAT | O_TRUNC);
	err = open_out(outdir, "stderr", O_WRONLY | O_CREAT | O_TRUNC);
	in = open(input, O_RDONLY | O_CLOEXEC);
	null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
	if (!children || in < 0 || null_fd < 0) {
		fprintf(stderr, "recinit: cannot open %s or /dev/null\n", input);
		return 2;
	}
	setvbuf(children, NULL, _IOLBF, 0);

	/* Signals for process 1 are only delivered when a handler is installed. */
	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = on_signal;
	sigemptyset(&sa.sa_mask);
	sigaction(SIGTERM, &sa, NULL);
	sigaction(SIGUSR1, &sa, NULL);
	sigaction(SIGUSR2, &sa, NULL);
	sigaction(SIGINT, &sa, NULL);
	sigaction(SIGHUP, &sa, NULL);
	sa.sa_handler = on_alarm;
	sigaction(SIGALRM, &sa, NULL);

	clock_gettime(CLOCK_MONOTONIC, &command_start);
	for (i = 0; i < ndaemons; i++) {
		char *dargv[] = { daemons[i], NULL };

		daemon_pids[i] = start(dargv, null_fd, null_fd, null_fd);
		fprintf(children, "start %d %s\n", (int)daemon_pids[i], daemons[i]);
	}
	/* let the daemons reach their exec, so that they carry their names */
	usleep(100000);

	clock_gettime(CLOCK_MONOTONIC, &command_start);
	command = start(argv + optind, in, out, err);
	alarm((unsigned)limit);

	for (;;) {
		int status;
		char what[32];
		pid_t pid = waitpid(-1, &status, 0);

		if (pid < 0) {
			if (errno == EINTR && !timed_out)
				continue;
			if (timed_out) {
				dprintf(status_fd, "timeout\n");
				kill(-1, SIGKILL);
			} else {
				dprintf(status_fd, "lost\n");
			}
			break;
		}
		if (pid == command) {
			describe(what, sizeof(what), status);
			dprintf(status_fd, "%s\n", what);
			break;
		}
		note_exit(children, pid, status, daemons, daemon_pids, ndaemons);
	}
	/* daemons that died just before the command ended are zombies, not alive */
	for (;;) {
		int status;
		pid_t pid = waitpid(-1, &status, WNOHANG);

		if (pid <= 0)
			break;
		note_exit(children, pid, status, daemons, daemon_pids, ndaemons);
	}
	for (i = 0; i < ndaemons; i++)
		if (daemon_pids[i])
			fprintf(children, "alive %d %s\n", (int)daemon_pids[i], daemons[i]);
	fclose(children);
	return 0;
}
