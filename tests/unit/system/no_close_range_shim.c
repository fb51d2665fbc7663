/* Preloaded into a test program to stand in for a kernel older than 5.11:
 * close_range() with CLOSE_RANGE_CLOEXEC fails there (ENOSYS before 5.9,
 * EINVAL for the flag on 5.9 and 5.10). Every other system call goes
 * through unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <sys/syscall.h>

#ifndef SYS_close_range
#define SYS_close_range 436
#endif

long syscall(long number, ...) {
    static long (*real)(long, ...) = 0;
    if (number == SYS_close_range) {
        errno = ENOSYS;
        return -1;
    }
    if (!real) real = (long (*)(long, ...))dlsym(RTLD_NEXT, "syscall");
    va_list ap;
    va_start(ap, number);
    long a = va_arg(ap, long), b = va_arg(ap, long), c = va_arg(ap, long);
    long d = va_arg(ap, long), e = va_arg(ap, long), f = va_arg(ap, long);
    va_end(ap);
    return real(number, a, b, c, d, e, f);
}

int close_range(unsigned first, unsigned last, int flags) {
    (void)first;
    (void)last;
    (void)flags;
    errno = ENOSYS;
    return -1;
}
