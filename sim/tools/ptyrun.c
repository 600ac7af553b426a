/*
 * ptyrun: runs a command on a pseudo-terminal and types an answer into it.
 *
 *   ptyrun TEXT PROGRAM [ARG]...
 *
 * PROGRAM gets the terminal's slave side as its controlling terminal and as
 * stdin, stdout and stderr; what it writes there is copied to our stdout.
 * TEXT (escapes \r \n \b \e \\ and \xHH) is written to the terminal once,
 * as soon as the terminal has left canonical mode: a program that asks on a
 * raw terminal flushes its input first, so earlier typing would be lost.
 * A program that never goes raw is never typed to. The status is the
 * program's exit status, or 128 + the signal that ended it.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

static size_t unescape(const char *in, char *out)
{
	size_t n = 0;

	while (*in) {
		if (*in != '\\' || !in[1]) {
			out[n++] = *in++;
			continue;
		}
		in++;
		switch (*in) {
		case 'r': out[n++] = '\r'; in++; break;
		case 'n': out[n++] = '\n'; in++; break;
		case 'b': out[n++] = '\b'; in++; break;
		case 'e': out[n++] = 27; in++; break;
		case 'x': {
			char hex[3] = { 0, 0, 0 };

			if (in[1] && in[2]) {
				hex[0] = in[1];
				hex[1] = in[2];
				out[n++] = (char)strtol(hex, NULL, 16);
				in += 3;
			} else {
				out[n++] = 'x';
				in++;
			}
			break;
		}
		default: out[n++] = *in++; break;
		}
	}
	return n;
}

static void write_all(int fd, const char *buf, size_t len)
{
	while (len > 0) {
		ssize_t n = write(fd, buf, len);

		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return;
		buf += n;
		len -= (size_t)n;
	}
}

/* copies what the terminal holds now to stdout */
static void drain(int master)
{
	char buf[4096];
	ssize_t n;

	while ((n = read(master, buf, sizeof(buf))) > 0)
		write_all(STDOUT_FILENO, buf, (size_t)n);
}

int main(int argc, char **argv)
{
	char *text;
	size_t text_len;
	int master, status = 0, typed = 0;
	pid_t child;

	if (argc < 3) {
		fprintf(stderr, "usage: ptyrun TEXT PROGRAM [ARG]...\n");
		return 2;
	}
	text = malloc(strlen(argv[1]) + 1);
	if (!text)
		return 2;
	text_len = unescape(argv[1], text);

	master = posix_openpt(O_RDWR | O_NOCTTY);
	if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
		perror("ptyrun: pseudo-terminal");
		return 2;
	}
	child = fork();
	if (child < 0) {
		perror("ptyrun: fork");
		return 2;
	}
	if (child == 0) {
		const char *name = ptsname(master);
		int slave;

		setsid();
		slave = name ? open(name, O_RDWR) : -1;
		if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) {
			perror("ptyrun: terminal slave");
			_exit(127);
		}
		dup2(slave, 0);
		dup2(slave, 1);
		dup2(slave, 2);
		if (slave > 2)
			close(slave);
		close(master);
		execv(argv[2], argv + 2);
		perror("ptyrun: exec");
		_exit(127);
	}

	/* the program's children may keep the terminal open: read without blocking */
	fcntl(master, F_SETFL, O_NONBLOCK);
	for (;;) {
		struct pollfd pfd = { master, POLLIN, 0 };
		struct termios t;

		if (!typed && tcgetattr(master, &t) == 0 && !(t.c_lflag & ICANON)) {
			write_all(master, text, text_len);
			typed = 1;
		}
		if (poll(&pfd, 1, 20) > 0) {
			if (pfd.revents & POLLIN)
				drain(master);
			else
				usleep(20000); /* hung up: nobody holds the slave side */
		}
		if (waitpid(child, &status, WNOHANG) == child)
			break;
	}
	drain(master);
	if (!typed)
		fprintf(stderr, "ptyrun: the terminal never left canonical mode, nothing typed\n");
	if (WIFEXITED(status))
		return WEXITSTATUS(status);
	return 128 + WTERMSIG(status);
}
