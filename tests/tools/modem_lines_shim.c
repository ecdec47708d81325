// A stand-in for a serial driver's modem control lines on a pseudo-terminal
// (which has none), preloaded into the tool by the PTT tests: TIOCMBIS,
// TIOCMBIC, TIOCMSET and TIOCMGET on a /dev/pts device keep RTS and DTR
// here and write them, after every change, to the file named by
// MT63_TEST_MODEM_LINES as "RTS=r DTR=d". Every other call goes to the
// real ioctl.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

static int lines = 0;

static void Publish(void) {
  const char* path = getenv("MT63_TEST_MODEM_LINES");
  if (path == NULL) return;
  char text[32];
  const int n = snprintf(text, sizeof text, "RTS=%d DTR=%d\n", (lines & TIOCM_RTS) != 0,
                         (lines & TIOCM_DTR) != 0);
  char temporary[4096];
  snprintf(temporary, sizeof temporary, "%s.new", path);
  const int fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  if (write(fd, text, (size_t)n) == n) rename(temporary, path);
  close(fd);
}

static int IsPseudoTerminal(int fd) {
  char name[64];
  return ttyname_r(fd, name, sizeof name) == 0 && strncmp(name, "/dev/pts/", 9) == 0;
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  static int (*real)(int, unsigned long, ...) = NULL;
  if (real == NULL) {
    void* symbol = dlsym(RTLD_NEXT, "ioctl");
    memcpy(&real, &symbol, sizeof real);
  }
  const int modem =
      request == TIOCMBIS || request == TIOCMBIC || request == TIOCMSET || request == TIOCMGET;
  if (!modem || !IsPseudoTerminal(fd)) return real(fd, request, argument);
  int* bits = (int*)argument;
  if (request == TIOCMGET) {
    *bits = lines;
    return 0;
  }
  if (request == TIOCMBIS) lines |= *bits;
  if (request == TIOCMBIC) lines &= ~*bits;
  if (request == TIOCMSET) lines = *bits;
  Publish();
  return 0;
}
