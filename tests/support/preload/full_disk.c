/* Preloaded into a program under test (LD_PRELOAD) to make its file system
 * run out of room: once the writes to files whose path starts with
 * TAMWICK_FULL_FOLDER have taken TAMWICK_FULL_BUDGET bytes, the next one is
 * cut short and every later one fails with ENOSPC, as a full disk does. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static long long written;

ssize_t write(int fd, const void* data, size_t count) {
  ssize_t (*real)(int, const void*, size_t) =
      (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  if (!real) abort();
  const char* folder = getenv("TAMWICK_FULL_FOLDER");
  const char* budget_text = getenv("TAMWICK_FULL_BUDGET");
  if (!folder || !folder[0] || !budget_text || count == 0) return real(fd, data, count);
  char link[64];
  char target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, target, sizeof target - 1);
  if (length <= 0) return real(fd, data, count);
  target[length] = '\0';
  if (strncmp(target, folder, strlen(folder)) != 0) return real(fd, data, count);
  const long long left = atoll(budget_text) - __atomic_load_n(&written, __ATOMIC_SEQ_CST);
  if (left <= 0) {
    errno = ENOSPC;
    return -1;
  }
  if ((long long)count > left) count = (size_t)left;
  const ssize_t result = real(fd, data, count);
  if (result > 0) __atomic_add_fetch(&written, result, __ATOMIC_SEQ_CST);
  return result;
}
