#include "resolver.h"

#include <netdb.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

struct Resolving {
    char host[256];
    uint16_t port;
    int fd;  // an eventfd, closed by whoever lets go last
    std::atomic<int> holders;
    bool ok;
    sockaddr_in address;
    Error error;
};

namespace {

// Made with calloc, not new: a run that never looks a name up on a thread
// should not need the C++ library's allocator loaded.
void letGo(Resolving* r) {
    if (r->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    close(r->fd);
    r->~Resolving();
    std::free(r);
}

void* lookUp(void* data) {
    auto* r = static_cast<Resolving*>(data);
    r->ok = resolveIpv4(r->host, r->port, r->address, r->error);
    const uint64_t one = 1;
    // Release: what the lookup wrote is seen by the reader of the count.
    r->holders.fetch_add(0, std::memory_order_release);
    if (write(r->fd, &one, sizeof one) != sizeof one) {
        // An eventfd's count cannot overflow from one write.
    }
    letGo(r);
    return nullptr;
}

}  // namespace

bool resolveIpv4(const char* host, uint16_t port, sockaddr_in& address, Error& error) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    char service[8];
    std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host, service, &hints, &found);
    if (rc != 0 || found == nullptr)
        return failWith(error, "cannot find %s: %s\n", host,
                        rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc));
    std::memcpy(&address, found->ai_addr, sizeof address);
    freeaddrinfo(found);
    return true;
}

Resolving* resolveStart(const char* host, uint16_t port, Error& error) {
    void* memory = std::calloc(1, sizeof(Resolving));
    auto* r = memory != nullptr ? new (memory) Resolving : nullptr;
    if (r == nullptr) {
        failWith(error, "cannot look up %s: out of memory\n", host);
        return nullptr;
    }
    std::snprintf(r->host, sizeof r->host, "%s", host);
    r->port = port;
    r->ok = false;
    r->holders.store(2);
    r->fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    pthread_attr_t attr;
    pthread_t thread;
    int rc = r->fd < 0 ? errno : pthread_attr_init(&attr);
    if (rc == 0) {
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        // A lookup needs little stack: glibc's resolver is content with 256 kB.
        pthread_attr_setstacksize(&attr, 256 * 1024);
        rc = pthread_create(&thread, &attr, lookUp, r);
        pthread_attr_destroy(&attr);
    }
    if (rc != 0) {
        failWith(error, "cannot look up %s: %s\n", host, std::strerror(rc));
        if (r->fd >= 0) close(r->fd);
        r->~Resolving();
        std::free(r);
        return nullptr;
    }
    return r;
}

int resolvingFd(const Resolving* r) { return r->fd; }

ResolveResult resolveTake(Resolving* r, sockaddr_in& address, Error& error) {
    uint64_t count = 0;
    if (read(r->fd, &count, sizeof count) != sizeof count) return RESOLVE_PENDING;
    r->holders.fetch_add(0, std::memory_order_acquire);
    const bool ok = r->ok;
    if (ok)
        address = r->address;
    else
        error = r->error;
    letGo(r);
    return ok ? RESOLVE_OK : RESOLVE_FAILED;
}

void resolveAbandon(Resolving* r) { letGo(r); }
