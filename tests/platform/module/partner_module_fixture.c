/* A stand-in for a partner's accelerator module. Built three ways: the start
 * function returning FIXTURE_RESULT, and (FIXTURE_NO_START) without it. The
 * start function writes its argument to the module's own path + ".out", so a
 * test can see that it was called and with what. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#ifndef FIXTURE_NO_START
__attribute__((visibility("default"))) int xunyou_start(int partner_number) {
  Dl_info info;
  if (dladdr((void*)&xunyou_start, &info) != 0 && info.dli_fname != NULL) {
    char out[4096];
    snprintf(out, sizeof(out), "%s.out", info.dli_fname);
    FILE* file = fopen(out, "w");
    if (file != NULL) {
      fprintf(file, "%d", partner_number);
      fclose(file);
    }
  }
  return FIXTURE_RESULT;
}
#else
__attribute__((visibility("default"))) int xunyou_other(int value) { return value; }
#endif
