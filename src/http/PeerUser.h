// Who is at the other end of a loopback TCP connection: on one machine the kernel knows the owner
// of both ends. The bridge accepts only connections of its own user.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

namespace qab {

// The user id that owns the socket at peer (the client's address and port) connected to local
// (the address and port it reached), both IPv4 or both IPv6. Asked of the kernel's socket
// diagnostics (netlink), or read from /proc/net/tcp and tcp6 where that is not available.
// True with uid set; false when no such connection is found.
bool FindPeerUser(const sockaddr* peer, const sockaddr* local, uid_t& uid);

}  // namespace qab
