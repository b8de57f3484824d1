// A library for LD_PRELOAD that makes the file system refuse what the
// environment variable TAMBLOR_REFUSE names, as some file systems do:
//   dates       futimens and utimensat fail with EPERM
//   attributes  the extended-attribute calls fail with ENOTSUP
//   folders     opendir and fdopendir fail with EACCES (a folder that cannot
//               be read, also for root)
// Everything else goes to the C library.
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

// Stands in front of the C library's functions for file dates, extended attributes and opening
// folders, and makes them fail on request. Each wrapper first asks Refused, which reads the
// environment at every call and looks for the word as a substring, so a comma-separated list works
// and an unset variable refuses nothing. On a match the wrapper sets errno and returns the failure
// value of the real function; otherwise it passes its arguments unchanged to the next definition.
static int Refused(const char* what) {
    const char* list = getenv("TAMBLOR_REFUSE");
    return list && strstr(list, what);
}

int futimens(int fd, const struct timespec times[2]) {
    if (Refused("dates")) {
        errno = EPERM;
        return -1;
    }
    // RTLD_NEXT starts the search after this library. Calling futimens by name would come back to
    // this wrapper and recurse without end.
    int (*real)(int, const struct timespec*) = (int (*)(int, const struct timespec*))dlsym(RTLD_NEXT, "futimens");
    return real(fd, times);
}

int utimensat(int dirfd, const char* path, const struct timespec times[2], int flags) {
    if (Refused("dates")) {
        errno = EPERM;
        return -1;
    }
    int (*real)(int, const char*, const struct timespec*, int) =
        (int (*)(int, const char*, const struct timespec*, int))dlsym(RTLD_NEXT, "utimensat");
    return real(dirfd, path, times, flags);
}

// The forwarding call is pasted in as text, so its dlsym lookup runs only when nothing is refused.
// The last return has no semicolon; the place of use supplies it.
#define REFUSE_ATTRIBUTES(real_call) \
    if (Refused("attributes")) {     \
        errno = ENOTSUP;             \
        return -1;                   \
    }                                \
    return real_call

// dlsym returns an untyped pointer, so each cast must match the real signature exactly. The
// variants that do not follow links share the by-path types.
typedef ssize_t (*GetByPath)(const char*, const char*, void*, size_t);
typedef ssize_t (*GetByFd)(int, const char*, void*, size_t);
typedef int (*SetByPath)(const char*, const char*, const void*, size_t, int);
typedef int (*SetByFd)(int, const char*, const void*, size_t, int);

ssize_t getxattr(const char* path, const char* name, void* value, size_t size) {
    REFUSE_ATTRIBUTES(((GetByPath)dlsym(RTLD_NEXT, "getxattr"))(path, name, value, size));
}

ssize_t lgetxattr(const char* path, const char* name, void* value, size_t size) {
    REFUSE_ATTRIBUTES(((GetByPath)dlsym(RTLD_NEXT, "lgetxattr"))(path, name, value, size));
}

ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) {
    REFUSE_ATTRIBUTES(((GetByFd)dlsym(RTLD_NEXT, "fgetxattr"))(fd, name, value, size));
}

int setxattr(const char* path, const char* name, const void* value, size_t size, int flags) {
    REFUSE_ATTRIBUTES(((SetByPath)dlsym(RTLD_NEXT, "setxattr"))(path, name, value, size, flags));
}

int lsetxattr(const char* path, const char* name, const void* value, size_t size, int flags) {
    REFUSE_ATTRIBUTES(((SetByPath)dlsym(RTLD_NEXT, "lsetxattr"))(path, name, value, size, flags));
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
    REFUSE_ATTRIBUTES(((SetByFd)dlsym(RTLD_NEXT, "fsetxattr"))(fd, name, value, size, flags));
}

DIR* opendir(const char* path) {
    if (Refused("folders")) {
        errno = EACCES;
        return NULL;
    }
    return ((DIR * (*)(const char*)) dlsym(RTLD_NEXT, "opendir"))(path);
}

// A refusal leaves fd open and still owned by the caller, as a failing fdopendir does.
DIR* fdopendir(int fd) {
    if (Refused("folders")) {
        errno = EACCES;
        return NULL;
    }
    return ((DIR * (*)(int)) dlsym(RTLD_NEXT, "fdopendir"))(fd);
}
