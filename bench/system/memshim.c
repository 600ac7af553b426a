/*
 * memshim: LD_PRELOAD library that reports one process's peak memory at its
 * exit, for the whole-update benchmark.
 *
 *   LD_PRELOAD=/usr/bin/libsim_memshim.so MEMSHIM_OUT=FILE PROGRAM ...
 *
 * At exit FILE gets one line: "VmHWM_kB N VmRSS_kB N heap_peak N heap_end N
 * allocations N": the kernel's peak resident size of the process, and the
 * largest sum of live malloc blocks (their usable sizes, all threads) seen at
 * any moment, with what is still allocated at exit. Both variables are
 * removed from the environment at start, so the program's children run
 * without the shim.
 */
#define _GNU_SOURCE
#include <malloc.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);
extern void *__libc_memalign(size_t, size_t);
extern void __libc_free(void *);

static atomic_size_t live, peak, count;
static char out_path[512];

static void *counted(void *p)
{
	if (p) {
		size_t now = atomic_fetch_add(&live, malloc_usable_size(p)) + malloc_usable_size(p);
		size_t seen = atomic_load(&peak);

		while (now > seen && !atomic_compare_exchange_weak(&peak, &seen, now))
			;
		atomic_fetch_add(&count, 1);
	}
	return p;
}

static void uncount(void *p)
{
	if (p)
		atomic_fetch_sub(&live, malloc_usable_size(p));
}

void *malloc(size_t n) { return counted(__libc_malloc(n)); }
void *calloc(size_t n, size_t size) { return counted(__libc_calloc(n, size)); }
void *memalign(size_t align, size_t n) { return counted(__libc_memalign(align, n)); }
void *aligned_alloc(size_t align, size_t n) { return counted(__libc_memalign(align, n)); }
void *valloc(size_t n) { return counted(__libc_memalign(4096, n)); }

int posix_memalign(void **p, size_t align, size_t n)
{
	*p = counted(__libc_memalign(align, n));
	return *p ? 0 : 12; /* ENOMEM */
}

void free(void *p)
{
	uncount(p);
	__libc_free(p);
}

void *realloc(void *p, size_t n)
{
	size_t before = p ? malloc_usable_size(p) : 0;
	void *q = __libc_realloc(p, n);

	if (q || n == 0) {
		atomic_fetch_sub(&live, before);
		if (q) {
			atomic_fetch_sub(&count, 1);
			counted(q);
		}
	}
	return q;
}

static long status_kb(const char *text, const char *field)
{
	const char *at = strstr(text, field);

	return at ? strtol(at + strlen(field), NULL, 10) : -1;
}

__attribute__((constructor)) static void start(void)
{
	const char *path = getenv("MEMSHIM_OUT");

	if (path)
		snprintf(out_path, sizeof(out_path), "%s", path);
	unsetenv("MEMSHIM_OUT");
	unsetenv("LD_PRELOAD");
}

__attribute__((destructor)) static void report(void)
{
	char text[4096];
	size_t n;
	FILE *f;

	if (!out_path[0] || !(f = fopen("/proc/self/status", "r")))
		return;
	n = fread(text, 1, sizeof(text) - 1, f);
	fclose(f);
	text[n] = '\0';
	f = fopen(out_path, "w");
	if (!f)
		return;
	fprintf(f, "VmHWM_kB %ld VmRSS_kB %ld heap_peak %zu heap_end %zu allocations %zu\n",
		status_kb(text, "VmHWM:"), status_kb(text, "VmRSS:"), atomic_load(&peak),
		atomic_load(&live), atomic_load(&count));
	fclose(f);
}
