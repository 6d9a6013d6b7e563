/* The exchange of an F9 as a bare C loop, the reference for what the console spends on one:
 * each of the 18 characters of the frame written, its echo read, a 5 ms pause; then the 34
 * characters of the reply read. No screen, no keyboard, no faults.
 *
 * usage: bench_f9_exchange PORT COUNT
 * Prints the median processor time of one exchange, in nanoseconds. */
#define _DEFAULT_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static const char frame[] = "0501FF018A00830166";
enum { reply_length = 34, pause_ns = 5000000 };

static long long cpu_ns(void) {
  struct timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

static int read_one(int fd, char* byte) {
  for (;;) {
    const ssize_t n = read(fd, byte, 1);
    if (n == 1) return 0;
    if (n == 0 || (n < 0 && errno != EINTR)) return -1;
  }
}

static int by_value(const void* a, const void* b) {
  const long long x = *(const long long*)a;
  const long long y = *(const long long*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: bench_f9_exchange PORT COUNT\n");
    return 2;
  }
  const int count = atoi(argv[2]);
  const int fd = open(argv[1], O_RDWR | O_NOCTTY);
  if (fd < 0) {
    perror(argv[1]);
    return 1;
  }
  struct termios line;
  tcgetattr(fd, &line);
  cfmakeraw(&line);
  line.c_cflag |= CLOCAL | CREAD;
  line.c_cc[VMIN] = 1;
  line.c_cc[VTIME] = 0;
  cfsetispeed(&line, B2400);
  cfsetospeed(&line, B2400);
  tcsetattr(fd, TCSANOW, &line);

  const struct timespec pause = {0, pause_ns};
  long long* used = calloc(count > 0 ? (size_t)count : 1, sizeof *used);
  if (used == NULL) return 1;
  for (int i = 0; i < count; ++i) {
    const long long start = cpu_ns();
    char byte;
    for (size_t k = 0; k < sizeof frame - 1; ++k) {
      if (write(fd, &frame[k], 1) != 1 || read_one(fd, &byte) != 0) return 1;
      nanosleep(&pause, NULL);
    }
    for (int k = 0; k < reply_length; ++k)
      if (read_one(fd, &byte) != 0) return 1;
    used[i] = cpu_ns() - start;
  }
  qsort(used, (size_t)count, sizeof *used, by_value);
  printf("%lld\n", count > 0 ? used[count / 2] : 0);
  free(used);
  close(fd);
  return 0;
}
