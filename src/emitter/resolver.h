// A host's IPv4 address, looked up at once or on a thread of its own, so
// that a slow or absent DNS never holds a loop that has other work.
#ifndef IRBEAM_RESOLVER_H
#define IRBEAM_RESOLVER_H

#include <netinet/in.h>

#include <cstdint>

#include "error.h"

// Blocks until the lookup ends.
bool resolveIpv4(const char* host, uint16_t port, sockaddr_in& address, Error& error);

// A lookup under way, shared with its thread until both are done with it.
struct Resolving;

// Starts one: null, with the reason, when no thread can be made.
Resolving* resolveStart(const char* host, uint16_t port, Error& error);

// Readable once the lookup has ended.
int resolvingFd(const Resolving* resolving);

enum ResolveResult : uint8_t { RESOLVE_PENDING, RESOLVE_OK, RESOLVE_FAILED };

// Takes the result once the lookup has ended, and lets go of it; pending
// (and still held) before.
ResolveResult resolveTake(Resolving* resolving, sockaddr_in& address, Error& error);

// Lets go of a lookup whose result is no longer wanted.
void resolveAbandon(Resolving* resolving);

#endif
