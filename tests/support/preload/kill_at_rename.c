/* Preloaded into a program under test (LD_PRELOAD) to kill it right after
 * its Nth successful rename, as a crash or a user's kill would at that step.
 * TAMWICK_KILL_AT_RENAME=N chooses the rename; a rename whose new name holds
 * the text TAMWICK_KILL_SKIP (when set) is not counted. The count is per
 * process, so children the program starts count their own renames. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

static int counted;

int rename(const char* from, const char* to) {
  int (*real)(const char*, const char*) =
      (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  if (!real) abort();
  const int result = real(from, to);
  const char* at = getenv("TAMWICK_KILL_AT_RENAME");
  const char* skip = getenv("TAMWICK_KILL_SKIP");
  if (result != 0 || !at || (skip && skip[0] && strstr(to, skip))) return result;
  if (__atomic_add_fetch(&counted, 1, __ATOMIC_SEQ_CST) == atoi(at)) raise(SIGKILL);
  return result;
}
