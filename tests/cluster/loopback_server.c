/* Preloaded into octave-pserver by the cluster test, so that two servers
   can run on one machine. The client of Octave's parallel package reaches
   every server on the same two ports, and a server listens on them on
   every address, and names its pid file after the machine's name. Here a
   server listens on the one loopback address QUVO_PSERVER_ADDRESS gives
   instead of every address, and takes QUVO_PSERVER_NODE as the machine's
   name. The library takes itself off LD_PRELOAD at once, so the Octave
   sessions the server starts run without it. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/utsname.h>

static struct in_addr address;
static int have_address;
static char node[sizeof(((struct utsname*)0)->nodename)];

__attribute__((constructor)) static void read_settings(void)
{
    const char* a = getenv("QUVO_PSERVER_ADDRESS");
    const char* n = getenv("QUVO_PSERVER_NODE");
    /* Only a loopback address: the servers take commands unauthenticated. */
    if (a != NULL && inet_pton(AF_INET, a, &address) == 1 && (ntohl(address.s_addr) >> 24) == 127) {
        have_address = 1;
    }
    if (n != NULL && strlen(n) < sizeof node) {
        strcpy(node, n);
    }
    unsetenv("LD_PRELOAD");
}

int bind(int fd, const struct sockaddr* sa, socklen_t len)
{
    int (*real)(int, const struct sockaddr*, socklen_t) =
        (int (*)(int, const struct sockaddr*, socklen_t))dlsym(RTLD_NEXT, "bind");
    if (sa != NULL && sa->sa_family == AF_INET && len >= sizeof(struct sockaddr_in)) {
        struct sockaddr_in in;
        memcpy(&in, sa, sizeof in);
        if (in.sin_addr.s_addr == htonl(INADDR_ANY)) {
            if (!have_address) {
                return -1; /* never every address */
            }
            in.sin_addr = address;
            return real(fd, (const struct sockaddr*)&in, sizeof in);
        }
    } else if (sa != NULL && sa->sa_family == AF_INET6) {
        return -1; /* the IPv4 loopback address only */
    }
    return real(fd, sa, len);
}

int uname(struct utsname* u)
{
    int (*real)(struct utsname*) = (int (*)(struct utsname*))dlsym(RTLD_NEXT, "uname");
    const int r = real(u);
    if (r == 0 && node[0] != '\0') {
        strcpy(u->nodename, node);
    }
    return r;
}
