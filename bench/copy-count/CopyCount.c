// Counts the bytes a process copies in user space: preloaded, it stands in
// for memcpy, memmove and mempcpy (every copy a library makes through them,
// libcurl's and libstdc++'s included) and prints the totals at exit to the
// file named by COPY_COUNT_OUT (else to stderr). Copies inside the kernel
// (recv, read) and ones the compiler inlined are not seen.
// Usage: COPY_COUNT_OUT=FILE LD_PRELOAD=libcopy-count.so PROGRAM ...
#define _GNU_SOURCE
#include <stdatomic.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

static _Atomic unsigned long long copied;
static _Atomic unsigned long long calls;

// Plain byte loops: the counter must not call the functions it replaces.
// Word-sized steps keep the copying cost close to the real one.
static void Copy(unsigned char* d, const unsigned char* s, size_t n) {
    while (n >= sizeof(unsigned long long)) {
        unsigned long long w;
        __builtin_memcpy(&w, s, sizeof w);
        __builtin_memcpy(d, &w, sizeof w);
        d += sizeof w;
        s += sizeof w;
        n -= sizeof w;
    }
    while (n--) *d++ = *s++;
}

__attribute__((visibility("default"))) void* memcpy(void* d, const void* s, size_t n) {
    atomic_fetch_add_explicit(&copied, n, memory_order_relaxed);
    atomic_fetch_add_explicit(&calls, 1, memory_order_relaxed);
    Copy(d, s, n);
    return d;
}

__attribute__((visibility("default"))) void* mempcpy(void* d, const void* s, size_t n) {
    memcpy(d, s, n);
    return (unsigned char*)d + n;
}

__attribute__((visibility("default"))) void* memmove(void* d, const void* s, size_t n) {
    atomic_fetch_add_explicit(&copied, n, memory_order_relaxed);
    atomic_fetch_add_explicit(&calls, 1, memory_order_relaxed);
    unsigned char* dst = d;
    const unsigned char* src = s;
    if (dst <= src || dst >= src + n) {
        Copy(dst, src, n);
    } else {
        while (n--) dst[n] = src[n];
    }
    return d;
}

__attribute__((destructor)) static void Report(void) {
    const char* path = getenv("COPY_COUNT_OUT");
    FILE* out = path ? fopen(path, "w") : stderr;
    if (!out) return;
    fprintf(out, "%llu %llu\n", (unsigned long long)copied, (unsigned long long)calls);
    if (out != stderr) fclose(out);
}
