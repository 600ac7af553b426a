/*
 * memshim: LD_PRELOAD library that reports one process's peak memory at its
 * exit, for the whole-update benchmark.
 *
 *   LD_PRELOAD=/usr/bin/libsim_memshim.so MEMSHIM_OUT=FILE [MEMSHIM_SITES=N] PROGRAM ...
 *
 * At exit FILE gets one line: "VmHWM_kB N VmRSS_kB N heap_peak N heap_end N
 * allocations N": the kernel's peak resident size of the process, and the
 * largest sum of live malloc blocks (their usable sizes, all threads) seen at
 * any moment, with what is still allocated at exit. Both variables are
 * removed from the environment at start, so the program's children run
 * without the shim.
 *
 * With MEMSHIM_SITES=N it also tells where the heap was at its peak: N more
 * lines "site BYTES BLOCKS FRAME < FRAME ...", the call chains (each frame
 * as library:symbol+offset, or library+offset where the library exports no
 * symbol before it) that held the most live bytes at the moment of the
 * peak, largest first. The first frames of the allocators' own wrappers
 * (CRYPTO_malloc and the like) are part of the chain; a chain ends where
 * the unwinder finds no way further (code without unwind tables). Taking a
 * chain per allocation is slow; the peak figure is the same with or without
 * it, to within the SNAP_STEP below.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <execinfo.h>
#include <malloc.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);
extern void *__libc_memalign(size_t, size_t);
extern void __libc_free(void *);

static atomic_size_t live, peak, count;
static char out_path[512];

/* ---- call sites (MEMSHIM_SITES) ------------------------------------------- */

#define FRAMES 12     /* frames kept per chain, the shim's own first ones included */
#define STACKS 8192   /* distinct chains */
#define BLOCKS (1u << 20) /* live blocks tracked (open addressing) */
#define SNAP_STEP 4096 /* the peak's chains are copied when the peak grows by this */

struct stack {
	void *frame[FRAMES];
	int depth;
	size_t live, blocks, snap, snap_blocks;
};
struct block {
	void *ptr; /* NULL: free slot; TOMB: removed */
	size_t size;
	unsigned stack;
};
#define TOMB ((void *)1)

static int sites;                 /* chains to report; 0: none taken */
static struct stack *stacks;      /* mmap'ed, never counted as heap */
static struct block *blocks;
static unsigned nstacks;
static size_t snapped;            /* the peak at the last copy */
static atomic_flag lock = ATOMIC_FLAG_INIT;
static __thread int busy;         /* this thread is inside the shim's own bookkeeping */

static void take(void) { while (atomic_flag_test_and_set_explicit(&lock, memory_order_acquire)) ; }
static void give(void) { atomic_flag_clear_explicit(&lock, memory_order_release); }

static unsigned hash_ptr(void *p) { return (unsigned)(((uintptr_t)p >> 4) * 2654435761u) & (BLOCKS - 1); }

static unsigned find_stack(void **frame, int depth)
{
	unsigned h = 2166136261u, i, n;
	int k;

	for (k = 0; k < depth; k++)
		h = (h ^ (unsigned)(uintptr_t)frame[k]) * 16777619u;
	for (n = 0, i = h % STACKS; n < STACKS; n++, i = (i + 1) % STACKS) {
		struct stack *s = &stacks[i];

		if (s->depth == 0) {
			memcpy(s->frame, frame, sizeof(void *) * (size_t)depth);
			s->depth = depth;
			nstacks++;
			return i;
		}
		if (s->depth == depth && memcmp(s->frame, frame, sizeof(void *) * (size_t)depth) == 0)
			return i;
	}
	return STACKS; /* full: not attributed */
}

/* the shim's own frames lead every chain from backtrace(3): they are left out */
static int in_shim(void *addr)
{
	static void *base;
	Dl_info info;

	if (!base && dladdr((void *)in_shim, &info))
		base = info.dli_fbase;
	return dladdr(addr, &info) && info.dli_fbase == base;
}

/*
 * The chain of one block: the allocator's caller as its return address
 * gives it (the unwinder of 32-bit ARM may not get out of the shim), then
 * what the unwinder finds beyond it.
 */
static void site_add(void *p, size_t size, void *caller)
{
	void *frame[FRAMES], *found[FRAMES];
	int depth = 0, n, k;
	unsigned s, i;

	frame[depth++] = caller;
	busy = 1; /* backtrace may allocate (its first call loads the unwinder) */
	n = backtrace(found, FRAMES);
	for (k = 0; k < n && in_shim(found[k]); k++)
		;
	busy = 0;
	/* the same place (on ARM the return address carries the Thumb bit) */
	if (k < n && ((uintptr_t)found[k] | 1) == ((uintptr_t)caller | 1))
		k++;
	while (k < n && depth < FRAMES)
		frame[depth++] = found[k++];
	take();
	s = find_stack(frame, depth);
	if (s < STACKS) {
		for (i = hash_ptr(p); blocks[i].ptr && blocks[i].ptr != TOMB; i = (i + 1) & (BLOCKS - 1))
			;
		blocks[i].ptr = p;
		blocks[i].size = size;
		blocks[i].stack = s;
		stacks[s].live += size;
		stacks[s].blocks++;
	}
	give();
}

static void site_remove(void *p)
{
	unsigned i;

	take();
	for (i = hash_ptr(p); blocks[i].ptr; i = (i + 1) & (BLOCKS - 1))
		if (blocks[i].ptr == p) {
			stacks[blocks[i].stack].live -= blocks[i].size;
			stacks[blocks[i].stack].blocks--;
			blocks[i].ptr = TOMB;
			break;
		}
	give();
}

/* the chains' bytes at the peak: copied when the peak has grown enough */
static void site_peak(size_t now)
{
	unsigned i;

	if (now < snapped + SNAP_STEP)
		return;
	take();
	snapped = now;
	for (i = 0; i < STACKS; i++) {
		stacks[i].snap = stacks[i].live;
		stacks[i].snap_blocks = stacks[i].blocks;
	}
	give();
}

static void print_frame(FILE *f, void *addr)
{
	Dl_info info;
	const char *lib;

	if (!dladdr(addr, &info) || !info.dli_fname) {
		fprintf(f, " %p", addr);
		return;
	}
	lib = strrchr(info.dli_fname, '/');
	lib = lib ? lib + 1 : info.dli_fname;
	if (info.dli_sname)
		fprintf(f, " %s:%s+0x%lx", lib, info.dli_sname, (unsigned long)((char *)addr - (char *)info.dli_saddr));
	else
		fprintf(f, " %s+0x%lx", lib, (unsigned long)((char *)addr - (char *)info.dli_fbase));
}

static void print_sites(FILE *f, int wanted)
{
	int shown, k;
	unsigned i, best;

	for (shown = 0; shown < wanted; shown++) {
		best = STACKS;
		for (i = 0; i < STACKS; i++)
			if (stacks[i].snap > 0 && (best == STACKS || stacks[i].snap > stacks[best].snap))
				best = i;
		if (best == STACKS)
			break;
		fprintf(f, "site %zu %zu", stacks[best].snap, stacks[best].snap_blocks);
		for (k = 0; k < stacks[best].depth; k++) {
			if (k > 0)
				fputs(" <", f);
			print_frame(f, stacks[best].frame[k]);
		}
		fputc('\n', f);
		stacks[best].snap = 0;
	}
}

/* ---- the counts ------------------------------------------------------------- */

static void *counted(void *p, void *caller)
{
	if (p) {
		size_t size = malloc_usable_size(p);
		size_t now = atomic_fetch_add(&live, size) + size;
		size_t seen = atomic_load(&peak);

		if (sites && !busy)
			site_add(p, size, caller);
		while (now > seen && !atomic_compare_exchange_weak(&peak, &seen, now))
			;
		if (sites && now > seen)
			site_peak(now);
		atomic_fetch_add(&count, 1);
	}
	return p;
}

static void uncount(void *p)
{
	if (p) {
		if (sites)
			site_remove(p);
		atomic_fetch_sub(&live, malloc_usable_size(p));
	}
}

#define CALLER __builtin_return_address(0)
void *malloc(size_t n) { return counted(__libc_malloc(n), CALLER); }
void *calloc(size_t n, size_t size) { return counted(__libc_calloc(n, size), CALLER); }
void *memalign(size_t align, size_t n) { return counted(__libc_memalign(align, n), CALLER); }
void *aligned_alloc(size_t align, size_t n) { return counted(__libc_memalign(align, n), CALLER); }
void *valloc(size_t n) { return counted(__libc_memalign(4096, n), CALLER); }

int posix_memalign(void **p, size_t align, size_t n)
{
	*p = counted(__libc_memalign(align, n), CALLER);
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
	void *q;

	if (p && sites)
		site_remove(p);
	q = __libc_realloc(p, n);
	if (q || n == 0) {
		atomic_fetch_sub(&live, before);
		if (q) {
			atomic_fetch_sub(&count, 1);
			counted(q, CALLER);
		}
	} else if (p && sites) {
		site_add(p, before, CALLER); /* the old block stays */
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
	const char *want = getenv("MEMSHIM_SITES");
	void *frame[4];

	if (path)
		snprintf(out_path, sizeof(out_path), "%s", path);
	if (want && atoi(want) > 0) {
		stacks = mmap(NULL, sizeof(struct stack) * STACKS, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		blocks = mmap(NULL, sizeof(struct block) * BLOCKS, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		if (stacks != MAP_FAILED && blocks != MAP_FAILED) {
			busy = 1; /* the first backtrace loads the unwinder */
			backtrace(frame, 4);
			busy = 0;
			sites = atoi(want);
		}
	}
	unsetenv("MEMSHIM_OUT");
	unsetenv("MEMSHIM_SITES");
	unsetenv("LD_PRELOAD");
}

__attribute__((destructor)) static void report(void)
{
	char text[4096];
	size_t n;
	FILE *f;
	int keep = sites;

	if (!out_path[0] || !(f = fopen("/proc/self/status", "r")))
		return;
	n = fread(text, 1, sizeof(text) - 1, f);
	fclose(f);
	text[n] = '\0';
	sites = 0; /* what the report allocates is not attributed */
	f = fopen(out_path, "w");
	if (!f)
		return;
	fprintf(f, "VmHWM_kB %ld VmRSS_kB %ld heap_peak %zu heap_end %zu allocations %zu\n",
		status_kb(text, "VmHWM:"), status_kb(text, "VmRSS:"), atomic_load(&peak),
		atomic_load(&live), atomic_load(&count));
	if (keep)
		print_sites(f, keep);
	fclose(f);
}
