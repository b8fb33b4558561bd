// Preloaded into a program that must stay offline: every attempt to open an internet socket or
// to look up a host name is written to $PICTORA_NETWORK_MARK and fails. Local sockets (D-Bus,
// the keyring) pass.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static void mark(const char* what) {
  const char* file = getenv("PICTORA_NETWORK_MARK");
  if (!file) return;
  const int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (write(fd, what, strlen(what)) < 0 || write(fd, "\n", 1) < 0) {
  }
  close(fd);
}

int socket(int domain, int type, int protocol) {
  if (domain == AF_INET || domain == AF_INET6) {
    mark("socket");
    errno = EACCES;
    return -1;
  }
  int (*real)(int, int, int) = (int (*)(int, int, int))dlsym(RTLD_NEXT, "socket");
  return real(domain, type, protocol);
}

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res) {
  (void)service, (void)hints, (void)res;
  mark(node ? node : "getaddrinfo");
  return EAI_FAIL;
}
