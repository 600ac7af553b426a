/*
 * stallhttpd: an HTTP/1.1 file server for download-resume cases. It serves
 * the files of one directory with single-range support; the first GET whose
 * span covers byte STALL_AT (of any file) sends the data up to that byte and
 * then nothing for STALL_SECS seconds on an open connection, once per server
 * lifetime. Each request is logged as "GET /name range=... status=...".
 * -r: ranges are ignored, every GET gets the whole file with 200 (logged
 * "ignored range=..."). -n: no Content-Length; the end of the body is the
 * end of the connection.
 *
 *   stallhttpd -p PORT -d DIR -a STALL_AT -s STALL_SECS [-l LOGFILE] [-r] [-n]
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

/* The settings below are filled in by main before the first fork, so each connection's process
   works on its own copy of the same values. The default stall offset, 1 << 20, is byte 1048576 of
   the file, not of the response. */
static const char *root = ".";
static long long stall_at = 1 << 20;
static int stall_secs = 10;
static int *stalled; /* shared between the per-connection processes */
static int ignore_ranges, no_length;
static FILE *logf;

/* A write may take only part of the text, so this goes on from where the last one stopped. On an
   error it gives up without telling the caller. */
static void say(int fd, const char *text)
{
	size_t n = strlen(text);

	while (n > 0) {
		ssize_t w = write(fd, text, n);

		if (w <= 0)
			return;
		text += w;
		n -= (size_t)w;
	}
}

static void reply_status(int fd, int code, const char *reason, long long size)
{
	char head[256];

	if (code == 416)
		snprintf(head, sizeof(head), "HTTP/1.1 416 %s\r\nContent-Range: bytes */%lld\r\n"
			 "Content-Length: 0\r\nConnection: close\r\n\r\n", reason, size);
	else
		snprintf(head, sizeof(head), "HTTP/1.1 %d %s\r\nContent-Length: 0\r\n"
			 "Connection: close\r\n\r\n", code, reason);
	say(fd, head);
}

static void serve(int fd)
{
	char req[8192], path[4096], *range, *line_end;
	char method[8] = "", target[2048] = "";
	long long start = 0, end = -1, size, pos;
	size_t used = 0;
	struct stat st;
	int file, code = 200, stall;

	/* The request may arrive in pieces: it is terminated after each read so that strstr can look
	   for the blank line ending the headers. A client that closes before it gets no reply; a full
	   buffer ends the wait too. */
	while (used < sizeof(req) - 1) {
		ssize_t n = read(fd, req + used, sizeof(req) - 1 - used);

		if (n <= 0)
			return;
		used += (size_t)n;
		req[used] = '\0';
		if (strstr(req, "\r\n\r\n"))
			break;
	}
	if (sscanf(req, "%7s %2047s", method, target) != 2 ||
	    (strcmp(method, "GET") && strcmp(method, "HEAD"))) {
		reply_status(fd, 400, "Bad Request", 0);
		return;
	}
	/* Skips one leading slash: "/a.bin" becomes ROOT/a.bin. */
	snprintf(path, sizeof(path), "%s/%s", root, target + (target[0] == '/'));
	/* The open comes last in the chain, so a refused target leaves no descriptor to close. */
	if (strstr(target, "..") || stat(path, &st) != 0 || !S_ISREG(st.st_mode) ||
	    (file = open(path, O_RDONLY)) < 0) {
		fprintf(logf, "%s %s status=404\n", method, target);
		reply_status(fd, 404, "Not Found", 0);
		return;
	}
	size = st.st_size;
	end = size - 1;
	range = strcasestr(req, "\r\nRange:");
	if (range && ignore_ranges) {
		/* Searching from range + 2 passes the CRLF in front of the header name and finds the one
		   that ends its line. */
		line_end = strstr(range + 2, "\r\n");
		if (line_end)
			*line_end = '\0';
		fprintf(logf, "%s %s ignored range=%s\n", method, target, range + 9);
		range = NULL;
	}
	if (range) {
		line_end = strstr(range + 2, "\r\n");
		if (line_end)
			*line_end = '\0';
		/* With "bytes=200-" only start is converted and end keeps size - 1, so one match is
		   enough. */
		if (sscanf(range + 8, " bytes=%lld-%lld", &start, &end) < 1 ||
		    start < 0 || start >= size) {
			fprintf(logf, "%s %s range=%s status=416\n", method, target, range + 9);
			reply_status(fd, 416, "Range Not Satisfiable", size);
			close(file);
			return;
		}
		/* For a file of 1000 bytes, "bytes=200-5000" becomes 200-999. */
		if (end >= size || end < start)
			end = size - 1;
		code = 206;
	}
	fprintf(logf, "%s %s range=%lld-%lld status=%d\n", method, target, start, end, code);

	{
		char head[512];
		int n = snprintf(head, sizeof(head), "HTTP/1.1 %d %s\r\n"
				 "Content-Type: application/octet-stream\r\n",
				 code, code == 206 ? "Partial Content" : "OK");

		if (!ignore_ranges)
			n += snprintf(head + n, sizeof(head) - (size_t)n, "Accept-Ranges: bytes\r\n");
		/* Both ends are inclusive: 200-999 announces 800 bytes. */
		if (!no_length)
			n += snprintf(head + n, sizeof(head) - (size_t)n, "Content-Length: %lld\r\n",
				      end - start + 1);
		if (code == 206)
			snprintf(head + n, sizeof(head) - (size_t)n,
				 "Content-Range: bytes %lld-%lld/%lld\r\n"
				 "Connection: close\r\n\r\n", start, end, size);
		else
			snprintf(head + n, sizeof(head) - (size_t)n, "Connection: close\r\n\r\n");
		say(fd, head);
	}
	if (!strcmp(method, "HEAD")) {
		close(file);
		return;
	}
	/* The swap is tried only when the span covers the byte, so other requests don't use up the one
	   stall. HEAD has returned before this point for the same reason. */
	stall = start <= stall_at && stall_at <= end &&
		__sync_bool_compare_and_swap(stalled, 0, 1);
	for (pos = start; pos <= end;) {
		char buf[65536];
		long long want = end + 1 - pos;
		ssize_t n, w;

		if (stall && pos == stall_at) {
			fprintf(logf, "stall at %lld for %d s\n", pos, stall_secs);
			sleep((unsigned)stall_secs);
			stall = 0;
		}
		if (want > (long long)sizeof(buf))
			want = sizeof(buf);
		/* Cuts the chunk so that pos lands exactly on stall_at: for 100000 the chunks are 65536
		   and 34464 bytes, then the pause comes. */
		if (stall && pos + want > stall_at)
			want = stall_at - pos;
		n = pread(file, buf, (size_t)want, pos);
		if (n <= 0)
			break;
		w = write(fd, buf, (size_t)n);
		if (w != n) {
			fprintf(logf, "client went away at %lld\n", pos);
			break;
		}
		pos += n;
	}
	close(file);
}

int main(int argc, char **argv)
{
	struct sockaddr_in addr;
	const char *log_path = NULL;
	int port = 8080, opt, one = 1, srv;

	while ((opt = getopt(argc, argv, "p:d:a:s:l:rn")) != -1) {
		switch (opt) {
		case 'p': port = atoi(optarg); break;
		case 'd': root = optarg; break;
		case 'a': stall_at = atoll(optarg); break;
		case 's': stall_secs = atoi(optarg); break;
		case 'l': log_path = optarg; break;
		case 'r': ignore_ranges = 1; break;
		case 'n': no_length = 1; break;
		default:
			fprintf(stderr, "usage: stallhttpd -p PORT -d DIR -a STALL_AT -s STALL_SECS [-l LOG] [-r] [-n]\n");
			return 2;
		}
	}
	logf = log_path ? fopen(log_path, "a") : stderr;
	if (!logf)
		return 2;
	/* Line buffering writes each entry out at its newline; the children leave through _exit, which
	   flushes nothing. */
	setvbuf(logf, NULL, _IOLBF, 0);
	/* Mapped before any fork so that all children see one flag; an ordinary static would be copied
	   into each. Anonymous memory starts as 0, "not stalled yet". */
	stalled = mmap(NULL, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	if (stalled == MAP_FAILED)
		return 2;
	/* With SIGCHLD ignored the kernel reaps finished children, and no wait is needed. */
	signal(SIGCHLD, SIG_IGN);
	/* The children inherit this: writing to a client that has gone then fails with an error
	   instead of killing the process before it can log it. */
	signal(SIGPIPE, SIG_IGN);
	srv = socket(AF_INET, SOCK_STREAM, 0);
	setsockopt(srv, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
	memset(&addr, 0, sizeof(addr));
	addr.sin_family = AF_INET;
	addr.sin_port = htons((uint16_t)port);
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (bind(srv, (struct sockaddr *)&addr, sizeof(addr)) != 0 || listen(srv, 16) != 0) {
		fprintf(stderr, "stallhttpd: port %d: %s\n", port, strerror(errno));
		return 1;
	}
	for (;;) {
		int c = accept(srv, NULL, NULL);

		if (c < 0)
			continue;
		/* One process per connection, so a stalled download doesn't hold up other requests. */
		if (fork() == 0) {
			close(srv);
			serve(c);
			shutdown(c, SHUT_WR);
			close(c);
			_exit(0);
		}
		/* The parent drops its copy, or it would gather one open descriptor per connection. This
		   also runs when fork failed, and the client then sees the connection close. */
		close(c);
	}
}
