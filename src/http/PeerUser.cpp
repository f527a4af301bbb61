// The owner of a connection's other end: one exact look-up through NETLINK_SOCK_DIAG, else a
// walk of the /proc tables.
#include "http/PeerUser.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace qab {
namespace {

// Both ends of one connection, in the form both look-ups compare with. IPv4 fills only the first
// word of an address and leaves the other three zero, which AskSockDiag relies on when it copies
// all 16 bytes whatever the family.
struct Ends {
  int family = 0;
  uint32_t peerAddress[4] = {};  // as in memory (network order)
  uint32_t localAddress[4] = {};
  uint16_t peerPort = 0;  // host order
  uint16_t localPort = 0;
};

// False for a null end, for ends of different families and for a family other than IPv4 or IPv6,
// so the look-ups below only ever see AF_INET or AF_INET6.
bool ReadEnds(const sockaddr* peer, const sockaddr* local, Ends& ends) {
  if (peer == nullptr || local == nullptr || peer->sa_family != local->sa_family) return false;
  ends.family = peer->sa_family;
  if (ends.family == AF_INET) {
    const auto* p = reinterpret_cast<const sockaddr_in*>(peer);
    const auto* l = reinterpret_cast<const sockaddr_in*>(local);
    std::memcpy(ends.peerAddress, &p->sin_addr, 4);
    std::memcpy(ends.localAddress, &l->sin_addr, 4);
    // Host order matches what ReadProcEnd parses: port 40000 lies in sin_port as the bytes 9C 40
    // and is printed by /proc as "9C40", and both come out as 40000.
    ends.peerPort = ntohs(p->sin_port);
    ends.localPort = ntohs(l->sin_port);
    return true;
  }
  if (ends.family == AF_INET6) {
    const auto* p = reinterpret_cast<const sockaddr_in6*>(peer);
    const auto* l = reinterpret_cast<const sockaddr_in6*>(local);
    std::memcpy(ends.peerAddress, &p->sin6_addr, 16);
    std::memcpy(ends.localAddress, &l->sin6_addr, 16);
    ends.peerPort = ntohs(p->sin6_port);
    ends.localPort = ntohs(l->sin6_port);
    return true;
  }
  return false;
}

// The client's socket: its source is the peer, its destination our end.
bool AskSockDiag(const Ends& ends, uid_t& uid) {
  // False covers both a socket that cannot be had and a connection that is not found; FindPeerUser
  // tries /proc in either case.
  const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return false;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // Without NLM_F_DUMP this asks for the one socket with exactly these ends, so a single recv
  // below is enough.
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = static_cast<uint8_t>(ends.family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = htons(ends.peerPort);
  message.request.id.idiag_dport = htons(ends.localPort);
  std::memcpy(message.request.id.idiag_src, ends.peerAddress, sizeof ends.peerAddress);
  std::memcpy(message.request.id.idiag_dst, ends.localAddress, sizeof ends.localAddress);
  // The client socket's cookie is not known here; this value tells the kernel not to compare it.
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  // The port id stays 0, which addresses the kernel itself.
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  bool bFound = false;
  if (sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof kernel) == static_cast<ssize_t>(sizeof message)) {
    alignas(nlmsghdr) char buffer[8192];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    const auto* reply = reinterpret_cast<const nlmsghdr*>(buffer);
    // A failed look-up comes back as an NLMSG_ERROR message, so the type must be checked before
    // the payload is read as an inet_diag_msg, and the length before either.
    if (n >= static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg))) &&
        NLMSG_OK(reply, static_cast<unsigned>(n)) && reply->nlmsg_type == SOCK_DIAG_BY_FAMILY) {
      const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
      uid = diag->idiag_uid;
      bFound = true;
    }
  }
  close(fd);
  return bFound;
}

// "0100007F:9C40" as /proc prints an end: the address's words as in memory, in hex, and the port.
bool ReadProcEnd(const std::string& text, int family, uint32_t* address, uint16_t& port) {
  // An IPv4 end is 8 + 5 = 13 characters long, an IPv6 end 32 + 5 = 37.
  const size_t words = family == AF_INET ? 1 : 4;
  if (text.size() != words * 8 + 5 || text[words * 8] != ':') return false;
  for (size_t i = 0; i < words; ++i) {
    address[i] = static_cast<uint32_t>(std::stoul(text.substr(i * 8, 8), nullptr, 16));
  }
  port = static_cast<uint16_t>(std::stoul(text.substr(words * 8 + 1), nullptr, 16));
  return true;
}

// Reads the table row by row until the client's socket turns up. A table that cannot be opened
// gives no lines and so false.
bool AskProc(const Ends& ends, uid_t& uid) {
  std::ifstream table(ends.family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6");
  std::string line;
  std::getline(table, line);  // the column names
  const size_t words = ends.family == AF_INET ? 1 : 4;
  while (std::getline(table, line)) {
    char local[64], remote[64];
    unsigned state = 0, uidValue = 0;
    unsigned long queues[2];
    int slot = 0;
    unsigned timer = 0;
    unsigned long when = 0, retransmits = 0;
    // The user id is the tenth field, so a row counts only when all ten were read. The widths of
    // 63 leave room for the terminating zero.
    if (std::sscanf(line.c_str(), " %d: %63s %63s %x %lx:%lx %x:%lx %lx %u", &slot, local, remote,
                    &state, &queues[0], &queues[1], &timer, &when, &retransmits,
                    &uidValue) != 10) {
      continue;
    }
    uint32_t localAddress[4] = {}, remoteAddress[4] = {};
    uint16_t localPort = 0, remotePort = 0;
    try {
      if (!ReadProcEnd(local, ends.family, localAddress, localPort) ||
          !ReadProcEnd(remote, ends.family, remoteAddress, remotePort)) {
        continue;
      }
    } catch (...) {
      continue;
    }
    // With both ends on one machine the connection has two rows. For a client at port 40112 and a
    // server at 8080, the row with local 40112 and remote 8080 is the client's; the mirrored one
    // is our own end and would give our own user.
    if (localPort == ends.peerPort && remotePort == ends.localPort &&
        std::memcmp(localAddress, ends.peerAddress, words * 4) == 0 &&
        std::memcmp(remoteAddress, ends.localAddress, words * 4) == 0) {
      uid = uidValue;
      return true;
    }
  }
  return false;
}

}  // namespace

// The /proc walk runs only when netlink gave no owner. uid is written only on success and keeps
// its old value when this returns false.
bool FindPeerUser(const sockaddr* peer, const sockaddr* local, uid_t& uid) {
  Ends ends;
  if (!ReadEnds(peer, local, ends)) return false;
  return AskSockDiag(ends, uid) || AskProc(ends, uid);
}

}  // namespace qab
