// Writes its argv (one a line) and the state of descriptors 3 and 4 ("3:open"
// or "3:closed") to the file named by TAMWICK_ENGINE_RECORD.
#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

int main(int argc, char** argv) {
  const char* path = std::getenv("TAMWICK_ENGINE_RECORD");
  if (!path) return 2;
  FILE* out = std::fopen(path, "w");
  if (!out) return 3;
  for (int i = 0; i < argc; ++i) std::fprintf(out, "%s\n", argv[i]);
  for (int fd : {3, 4}) std::fprintf(out, "%d:%s\n", fd, fcntl(fd, F_GETFD) >= 0 ? "open" : "closed");
  std::fclose(out);
  return 7;
}
