/*
 * simuser: another user of the recorder, for the scenarios in which a
 * program that is not the updater's tries its luck with the files the
 * updater uses in /tmp.
 *
 *   simuser UID -l FILE READY   opens FILE (made when missing) as UID, holds
 *                               an flock lock on it, creates READY and waits
 *                               until it is killed
 *   simuser UID PROGRAM ARG...  runs PROGRAM as UID (group UID too, no
 *                               supplementary groups)
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

int main(int argc, char **argv)
{
	if (argc < 3) {
		fprintf(stderr, "usage: simuser UID -l FILE READY | simuser UID PROGRAM ARG...\n");
		return 2;
	}
	const uid_t uid = (uid_t)atoi(argv[1]);
	if (setgroups(0, NULL) != 0 || setgid((gid_t)uid) != 0 || setuid(uid) != 0) {
		perror("simuser: cannot become the user");
		return 2;
	}
	if (strcmp(argv[2], "-l") != 0) {
		execv(argv[2], argv + 2);
		perror("simuser: exec");
		return 127;
	}
	if (argc != 5) {
		fprintf(stderr, "usage: simuser UID -l FILE READY\n");
		return 2;
	}
	const int fd = open(argv[3], O_RDWR | O_CREAT, 0644);
	if (fd < 0 || flock(fd, LOCK_EX) != 0) {
		perror("simuser: lock");
		return 1;
	}
	const int ready = open(argv[4], O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (ready < 0) {
		perror("simuser: ready file");
		return 2;
	}
	close(ready);
	for (;;)
		pause();
}
