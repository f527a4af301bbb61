// OpenLDAP's slapd on loopback for the LDAP reader's tests and bench: a configuration of its own in
// the test's folder (mdb, the core, cosine and inetorgperson schemas, the suffix
// dc=example,dc=com), optional TLS with a test CA made by openssl, fixtures loaded with slapadd
// before the start or ldapmodify afterwards, stopped by its process id.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "host/RunCommand.h"

namespace qab {
namespace testing {

constexpr const char* kSlapdSuffix = "dc=example,dc=com";
constexpr const char* kSlapdRootDn = "cn=admin,dc=example,dc=com";
constexpr const char* kSlapdRootPassword = "root-secret";
// A directory user the tests bind as.
constexpr const char* kSlapdReaderDn = "cn=reader,dc=example,dc=com";
constexpr const char* kSlapdReaderPassword = "reader-pass-7Qz";

// The suffix, ou=people, ou=groups and the reader, as LDIF.
inline std::string SlapdBaseLdif() {
  return std::string(
             "dn: dc=example,dc=com\nobjectClass: dcObject\nobjectClass: organization\n"
             "o: Example\ndc: example\n\n"
             "dn: ou=people,dc=example,dc=com\nobjectClass: organizationalUnit\n"
             "ou: people\n\n"
             "dn: ou=groups,dc=example,dc=com\nobjectClass: organizationalUnit\n"
             "ou: groups\n\n"
             "dn: cn=reader,dc=example,dc=com\nobjectClass: organizationalRole\n"
             "objectClass: simpleSecurityObject\ncn: reader\nuserPassword: ") +
         kSlapdReaderPassword + "\n\n";
}

inline void WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A loopback port nobody listens on at the moment of the call.
inline int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// True when a connection to 127.0.0.1:port is accepted now.
inline bool LoopbackAccepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool bOk = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return bOk;
}

class SlapdServer {
 public:
  struct Config {
    // Global lines (sizelimit, require ...), before the database.
    std::string globals;
    // The database's access lines; everyone reads everything but passwords by default.
    std::string access =
        "access to attrs=userPassword by anonymous auth by * none\naccess to * by * read\n";
    // A test CA and a certificate it signed for 127.0.0.1 (libldap checks "localhost" against the
    // machine's own name); slapd then listens with ldaps too and offers StartTLS on its plain
    // port.
    bool bTls = false;
  };

  // Writes the configuration into folder (which exists); Start() starts slapd.
  SlapdServer(const std::string& folder, const Config& config) : m_strDir(folder) {
    mkdir((m_strDir + "/db").c_str(), 0700);
    std::string tls;
    if (config.bTls) {
      m_bReady = MakeCertificates();
      tls = "TLSCACertificateFile " + CaFile() + "\nTLSCertificateFile " + m_strDir +
            "/server.pem\nTLSCertificateKeyFile " + m_strDir + "/server.key\n";
      m_bTls = true;
    }
    WriteFileText(ConfigFile(),
                  "include /etc/ldap/schema/core.schema\n"
                  "include /etc/ldap/schema/cosine.schema\n"
                  "include /etc/ldap/schema/inetorgperson.schema\n"
                  "pidfile " +
                      m_strDir +
                      "/slapd.pid\n"
                      "argsfile " +
                      m_strDir +
                      "/slapd.args\n"
                      "modulepath /usr/lib/ldap\n"
                      "moduleload back_mdb\n" +
                      tls + config.globals +
                      "\ndatabase mdb\n"
                      "maxsize 1073741824\n"
                      "suffix \"" +
                      kSlapdSuffix +
                      "\"\n"
                      "rootdn \"" +
                      kSlapdRootDn +
                      "\"\n"
                      "rootpw " +
                      kSlapdRootPassword +
                      "\n"
                      "directory " +
                      m_strDir + "/db\n" + config.access);
  }
  ~SlapdServer() { Stop(); }
  SlapdServer(const SlapdServer&) = delete;
  SlapdServer& operator=(const SlapdServer&) = delete;

  // Loads ldif into the database with slapadd; only while slapd is not running.
  bool BulkLoad(const std::string& ldif) {
    const std::string file = m_strDir + "/bulk.ldif";
    WriteFileText(file, ldif);
    const CommandResult r = RunCommand({"slapadd", "-q", "-f", ConfigFile(), "-l", file});
    std::remove(file.c_str());
    m_strLastOutput = r.err;
    return r.exitCode == 0;
  }

  // Starts slapd on free loopback ports and waits, by connecting, until it accepts. False when it
  // does not start (its error output is then in LastOutput()).
  bool Start() {
    if (!m_bReady) return false;
    // Another program may take a free port before slapd binds it: slapd then ends, and the
    // start is tried again on other ports.
    for (int attempt = 0; attempt < 5; ++attempt) {
      m_nPort = FreeLoopbackPort();
      m_nTlsPort = m_bTls ? FreeLoopbackPort() : 0;
      if (m_nTlsPort == m_nPort) continue;
      std::string urls = "ldap://127.0.0.1:" + std::to_string(m_nPort) + "/";
      if (m_bTls) urls += " ldaps://127.0.0.1:" + std::to_string(m_nTlsPort) + "/";
      SpawnOptions options;
      options.stderrPath = m_strDir + "/slapd.err";
      SpawnedChild child;
      if (!SpawnChild({"slapd", "-d", "0", "-h", urls, "-f", ConfigFile()}, {}, options, child)) {
        return false;
      }
      close(child.inFd);
      close(child.outFd);
      m_pid = child.pid;
      if (WaitForPorts()) return true;
      Reap();
      m_strLastOutput = ReadText(m_strDir + "/slapd.err");
    }
    return false;
  }

  // Ends slapd (SIGTERM, or SIGKILL when bKill) and waits for its end.
  void Stop(bool bKill = false) {
    if (m_pid <= 0) return;
    kill(m_pid, bKill ? SIGKILL : SIGTERM);
    Reap();
  }

  bool IsRunning() const { return m_pid > 0; }
  pid_t Pid() const { return m_pid; }
  int Port() const { return m_nPort; }

  // ldap://127.0.0.1:port/ followed by rest (base DN, "?", scope ...).
  std::string Url(const std::string& rest) const {
    return "ldap://127.0.0.1:" + std::to_string(m_nPort) + "/" + rest;
  }
  // ldaps://host:tlsport/ followed by rest.
  std::string TlsUrl(const std::string& rest, const std::string& host = "127.0.0.1") const {
    return "ldaps://" + host + ":" + std::to_string(m_nTlsPort) + "/" + rest;
  }
  std::string PlainUrl(const std::string& rest, const std::string& host) const {
    return "ldap://" + host + ":" + std::to_string(m_nPort) + "/" + rest;
  }
  // The test CA's certificate (PEM).
  std::string CaFile() const { return m_strDir + "/ca.pem"; }

  // Applies ldif (add, modify and delete records; a record without changetype adds) as the
  // root DN with ldapmodify.
  bool Modify(const std::string& ldif) {
    const CommandResult r = RunCommand(
        {"ldapmodify", "-a", "-x", "-H", Url(""), "-D", kSlapdRootDn, "-w", kSlapdRootPassword},
        ldif, {{"LDAPNOINIT", "1"}});
    m_strLastOutput = r.err;
    return r.exitCode == 0;
  }

  const std::string& LastOutput() const { return m_strLastOutput; }

 private:
  std::string ConfigFile() const { return m_strDir + "/slapd.conf"; }

  static std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  bool MakeCertificates() {
    const std::string d = m_strDir + "/";
    const std::vector<std::string> ec = {
        "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2"};
    std::vector<std::string> ca = {"openssl",
                                   "req",
                                   "-x509",
                                   "-keyout",
                                   d + "ca.key",
                                   "-out",
                                   d + "ca.pem",
                                   "-subj",
                                   "/CN=qaddbook test CA",
                                   "-addext",
                                   "basicConstraints=critical,CA:TRUE",
                                   "-addext",
                                   "keyUsage=critical,keyCertSign,cRLSign"};
    ca.insert(ca.end(), ec.begin(), ec.end());
    std::vector<std::string> server = {"openssl",
                                       "req",
                                       "-x509",
                                       "-CA",
                                       d + "ca.pem",
                                       "-CAkey",
                                       d + "ca.key",
                                       "-keyout",
                                       d + "server.key",
                                       "-out",
                                       d + "server.pem",
                                       "-subj",
                                       "/CN=qaddbook test server",
                                       "-addext",
                                       "subjectAltName=IP:127.0.0.1",
                                       "-addext",
                                       "basicConstraints=CA:FALSE"};
    server.insert(server.end(), ec.begin(), ec.end());
    return RunCommand(ca).exitCode == 0 && RunCommand(server).exitCode == 0;
  }

  // Connects until slapd accepts on its ports; between attempts waits on slapd's end (its
  // process descriptor), so that a slapd that could not bind is noticed at once.
  bool WaitForPorts() {
    const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool bUp = false;
    while (std::chrono::steady_clock::now() < deadline) {
      if (LoopbackAccepts(m_nPort) && (!m_bTls || LoopbackAccepts(m_nTlsPort))) {
        // Someone else's listener on a port slapd could not bind does not count.
        int status = 0;
        bUp = waitpid(m_pid, &status, WNOHANG) == 0;
        break;
      }
      // Without a process descriptor (an old kernel) the bound of the wait paces the attempts.
      pollfd fd{pidFd, POLLIN, 0};
      if (poll(&fd, pidFd >= 0 ? 1 : 0, 10) > 0) break;  // slapd ended
    }
    if (pidFd >= 0) close(pidFd);
    return bUp;
  }

  void Reap() {
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
  }

  std::string m_strDir;
  bool m_bReady = true;
  bool m_bTls = false;
  int m_nPort = 0;
  int m_nTlsPort = 0;
  pid_t m_pid = -1;
  std::string m_strLastOutput;
};

}  // namespace testing
}  // namespace qab
