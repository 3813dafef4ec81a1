/* pty_modem.c - LD_PRELOAD shim that lets serial terminals keep a pseudo-terminal open.
 *
 * 1. ioctl(TIOCMGET/TIOCMSET/TIOCMBIS/TIOCMBIC) on a pty: Linux answers ENOTTY. CuteCom then shows
 * an error box; gtkterm closes the port at its first modem-line poll. The shim makes these calls
 *    succeed on ptys (TIOCMGET reports DTR|RTS|CTS|DSR|CD set). Other fds and requests are
 * untouched.
 * 2. g_udev_client_query_by_device_file() on a pty: ptys are not in sysfs, so it returns NULL and
 *    gtkterm 1.2.x closes the port it just opened ("device not present"). For a path that resolves
 * to /dev/pts/N the shim returns the udev device of /dev/ptmx instead (gtkterm only tests it for
 * NULL). Programs that do not use libgudev never call it.
 *
 * Built by bench/CMakeLists.txt as pty_modem.so.
 * Set PTY_MODEM_LOG=1 to print a line on stderr for each faked call. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

static int (*real_ioctl)(int, unsigned long, ...);

static int is_pty_fd(int fd) {
  char path[64], target[256];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(path, target, sizeof target - 1);
  if (n <= 0) return 0;
  target[n] = 0;
  return strncmp(target, "/dev/pts/", 9) == 0 || strcmp(target, "/dev/ptmx") == 0;
}

int ioctl(int fd, unsigned long req, ...) {
  va_list ap;
  va_start(ap, req);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  if (!real_ioctl) *(void**)&real_ioctl = dlsym(RTLD_NEXT, "ioctl");
  int saved = errno;
  int r = real_ioctl(fd, req, arg);
  if (r == 0) return r;
  if ((req == TIOCMGET || req == TIOCMSET || req == TIOCMBIS || req == TIOCMBIC) && is_pty_fd(fd)) {
    if (req == TIOCMGET && arg)
      *(int*)arg = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
    if (getenv("PTY_MODEM_LOG")) fprintf(stderr, "ptymodem: faked ioctl 0x%lx on fd %d\n", req, fd);
    errno = saved;
    return 0;
  }
  return r;
}

void* g_udev_client_query_by_device_file(void* client, const char* file) {
  static void* (*real)(void*, const char*);
  if (!real) *(void**)&real = dlsym(RTLD_NEXT, "g_udev_client_query_by_device_file");
  if (!real) return NULL;
  void* dev = real(client, file);
  char rp[PATH_MAX];
  if (!dev && file && realpath(file, rp) && strncmp(rp, "/dev/pts/", 9) == 0) {
    dev = real(client, "/dev/ptmx");
    if (getenv("PTY_MODEM_LOG"))
      fprintf(stderr, "ptymodem: udev lookup of %s answered with /dev/ptmx (%p)\n", file, dev);
  }
  return dev;
}
