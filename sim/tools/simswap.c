/*
 * simswap: puts another file in the place of a file at the moment the file
 * is first opened, or right after someone has written it there, as an
 * attacker on the recorder would.
 *
 *   simswap FILE REPLACEMENT READY [SECONDS]
 *
 * Watches FILE (on a file system whose inotify sees opens, such as tmpfs):
 * at its first open, or once a file of that name has been created, written
 * and closed, or moved there, renames REPLACEMENT over it: the opener or the
 * writer keeps the file it had, every later open of the name finds the
 * replacement. Creates READY once it watches. Ends after the swap, or after
 * SECONDS (default 120) without one, with status 1.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <libgen.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <unistd.h>

int main(int argc, char **argv)
{
	if (argc < 4) {
		fprintf(stderr, "usage: simswap FILE REPLACEMENT READY [SECONDS]\n");
		return 2;
	}
	const int seconds = argc > 4 ? atoi(argv[4]) : 120;
	char dirBuf[PATH_MAX], nameBuf[PATH_MAX];
	snprintf(dirBuf, sizeof(dirBuf), "%s", argv[1]);
	snprintf(nameBuf, sizeof(nameBuf), "%s", argv[1]);
	const char *dir = dirname(dirBuf);
	const char *name = basename(nameBuf);
	const int in = inotify_init1(IN_CLOEXEC);
	if (in < 0 || inotify_add_watch(in, dir, IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
		perror("simswap: inotify");
		return 2;
	}
	// A file there already: its first open counts too.
	const int fileWatch = access(argv[1], F_OK) == 0 ? inotify_add_watch(in, argv[1], IN_OPEN) : -1;
	const int ready = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (ready < 0) {
		perror("simswap: ready file");
		return 2;
	}
	close(ready);
	for (;;) {
		struct pollfd p = {in, POLLIN, 0};
		if (poll(&p, 1, seconds * 1000) != 1) {
			fprintf(stderr, "simswap: %s was neither opened nor written\n", argv[1]);
			return 1;
		}
		char buf[4096] __attribute__((aligned(__alignof__(struct inotify_event))));
		const ssize_t len = read(in, buf, sizeof(buf));
		const char *what = NULL;
		for (ssize_t at = 0; at < len && what == NULL;) {
			const struct inotify_event *e = (const struct inotify_event *)(buf + at);
			if (e->wd == fileWatch && (e->mask & IN_OPEN) != 0)
				what = "opened";
			else if (e->wd != fileWatch && e->len > 0 && strcmp(e->name, name) == 0)
				what = (e->mask & IN_MOVED_TO) != 0 ? "moved there" : "written";
			at += (ssize_t)sizeof(*e) + e->len;
		}
		if (what == NULL)
			continue;
		if (rename(argv[2], argv[1]) != 0) {
			perror("simswap: rename");
			return 2;
		}
		printf("simswap: %s replaced once %s\n", argv[1], what);
		return 0;
	}
}
