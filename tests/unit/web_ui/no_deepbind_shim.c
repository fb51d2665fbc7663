/* An LD_PRELOAD shim for pam_wrapper under the address sanitizer:
 * pam_wrapper opens the real libpam with RTLD_DEEPBIND, which the
 * sanitizer's runtime refuses; this dlopen drops the flag and hands on. */
#define _GNU_SOURCE
#include <dlfcn.h>

void* dlopen(const char* file, int flags) {
    static void* (*next)(const char*, int);
    if (next == 0) next = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
    return next(file, flags & ~RTLD_DEEPBIND);
}
