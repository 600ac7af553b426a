/*
 * simswap: puts another file in the place of a file at the moment the file
 * is first opened, as an attacker on the recorder would.
 *
 *   simswap FILE REPLACEMENT READY [SECONDS]
 *
 * Watches FILE (on a file system whose inotify sees opens, such as tmpfs)
 * and at its first open renames REPLACEMENT over it: the opener keeps the
 * file it opened, every later open of the name finds the replacement.
 * Creates READY once it watches. Ends after the swap, or after SECONDS
 * (default 120) without an open, with status 1.
 */
#define _GNU_SOURCE
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <fcntl.h>

int main(int argc, char **argv)
{
	if (argc < 4) {
		fprintf(stderr, "usage: simswap FILE REPLACEMENT READY [SECONDS]\n");
		return 2;
	}
	const int seconds = argc > 4 ? atoi(argv[4]) : 120;
	const int in = inotify_init1(IN_CLOEXEC);
	if (in < 0 || inotify_add_watch(in, argv[1], IN_OPEN) < 0) {
		perror("simswap: inotify");
		return 2;
	}
	const int ready = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (ready < 0) {
		perror("simswap: ready file");
		return 2;
	}
	close(ready);
	struct pollfd p = {in, POLLIN, 0};
	if (poll(&p, 1, seconds * 1000) != 1) {
		fprintf(stderr, "simswap: %s was not opened\n", argv[1]);
		return 1;
	}
	if (rename(argv[2], argv[1]) != 0) {
		perror("simswap: rename");
		return 2;
	}
	printf("simswap: %s replaced at its first open\n", argv[1]);
	return 0;
}
