// The LDAP reader: URL, connection and TLS through libldap, then a paged search whose entries are
// taken one message at a time, so that a page is never held whole.
#include "service/LdapBookReader.h"

#include <arpa/inet.h>
#include <lber.h>
#include <ldap.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/FdHolder.h"
#include "service/Utf8Text.h"

namespace qab {
namespace {

// The CA bundle of Debian and its kin, for a libldap configured with none.
constexpr const char* kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";
// An LDAP URL may name the StartTLS extension by this object identifier instead of by its word;
// ParseUrl takes both.
constexpr const char* kStartTlsOid = "1.3.6.1.4.1.1466.20037";
// Texts of the server (diagnostic messages) are cut to this many bytes in an error.
constexpr size_t kMaxServerTextBytes = 200;

// The attributes asked for, in the order of the table the entry walk fills.
enum Attribute { kObjectClass, kGivenName, kSn, kDisplayName, kCn, kUid, kMail, kAttributeCount };
// The order must follow enum Attribute, since TakeAttribute turns the index of a matching name
// into the slot of EntryValues::first. A new attribute goes into both at the same place, before
// kAttributeCount.
const char* const kAttributeNames[kAttributeCount] = {
    "objectClass", "givenName", "sn", "displayName", "cn", "uid", "mail"};

// Used alone when the URL gives no filter, and joined to the URL's filter with an AND otherwise,
// so a URL can narrow the search but not widen it past persons and groups.
constexpr const char* kOwnFilter =
    "(|(objectClass=inetOrgPerson)(objectClass=groupOfNames)(objectClass=groupOfUniqueNames))";

using Clock = std::chrono::steady_clock;

// The owners of libldap's allocations.
class LdapHolder {
 public:
  LdapHolder() = default;
  ~LdapHolder() {
    if (m_ld != nullptr) ldap_unbind_ext_s(m_ld, nullptr, nullptr);
  }
  LdapHolder(const LdapHolder&) = delete;
  LdapHolder& operator=(const LdapHolder&) = delete;
  LDAP** Out() { return &m_ld; }
  LDAP* Get() const { return m_ld; }

 private:
  LDAP* m_ld = nullptr;
};

// Frees the parsed URL when ParseUrl returns by whichever path. The arrow does not check for null,
// so it is for use only after a successful parse.
class UrlHolder {
 public:
  ~UrlHolder() {
    if (m_p != nullptr) ldap_free_urldesc(m_p);
  }
  LDAPURLDesc** Out() { return &m_p; }
  LDAPURLDesc* operator->() const { return m_p; }

 private:
  LDAPURLDesc* m_p = nullptr;
};

// Out() frees the message held before it hands out the slot, so one holder can serve a whole loop
// of ldap_result calls with at most one message in memory.
class MessageHolder {
 public:
  ~MessageHolder() { Reset(); }
  void Reset() {
    if (m_p != nullptr) ldap_msgfree(m_p);
    m_p = nullptr;
  }
  LDAPMessage** Out() {
    Reset();
    return &m_p;
  }
  LDAPMessage* Get() const { return m_p; }

 private:
  LDAPMessage* m_p = nullptr;
};

// Reused from page to page: Out() frees the control of the page before, which must therefore no
// longer be in use by a request being built.
class ControlHolder {
 public:
  ~ControlHolder() { Reset(); }
  void Reset() {
    if (m_p != nullptr) ldap_control_free(m_p);
    m_p = nullptr;
  }
  LDAPControl** Out() {
    Reset();
    return &m_p;
  }
  LDAPControl* Get() const { return m_p; }

 private:
  LDAPControl* m_p = nullptr;
};

// Owns the null-terminated array of controls that came with a result. Unlike the two holders
// above, Out() frees nothing, so one object takes one result.
class ControlsHolder {
 public:
  ~ControlsHolder() {
    if (m_p != nullptr) ldap_controls_free(m_p);
  }
  LDAPControl*** Out() { return &m_p; }
  LDAPControl** Get() const { return m_p; }

 private:
  LDAPControl** m_p = nullptr;
};

// A text libldap allocated (ldap_memfree).
class LdapText {
 public:
  ~LdapText() {
    if (m_p != nullptr) ldap_memfree(m_p);
  }
  char** Out() { return &m_p; }
  std::string Text() const { return m_p == nullptr ? std::string() : std::string(m_p); }

 private:
  char* m_p = nullptr;
};

// The paging cookie the server handed back (ber_memfree).
class Cookie {
 public:
  ~Cookie() { Reset(); }
  // Leaves a zero-length value with no memory behind it, which is also the state in which the
  // first page is asked for.
  void Reset() {
    if (m_value.bv_val != nullptr) ber_memfree(m_value.bv_val);
    m_value = berval{0, nullptr};
  }
  berval* Get() { return &m_value; }
  // An empty cookie in a server's answer means that the page was the last one.
  bool Empty() const { return m_value.bv_len == 0; }

 private:
  berval m_value{0, nullptr};
};

// Ends a step that overruns its deadline by shutting the connection's socket down, which wakes
// whatever libldap waits on in it. libldap bounds the TCP connection and its own waits for
// answers, but it reads the TLS handshake and the rest of a message that has begun on a
// blocking socket without any limit.
class StepWatchdog {
 public:
  StepWatchdog() = default;
  ~StepWatchdog() { Stop(); }
  StepWatchdog(const StepWatchdog&) = delete;
  StepWatchdog& operator=(const StepWatchdog&) = delete;

  // The socket of the connection (from libldap's connection callbacks); -1 when it is closed.
  void SetSocket(int fd) {
    // Watch() holds this mutex while it shuts the socket down, so once SetSocket(-1) has returned,
    // the old number is no longer used.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fd = fd;
  }

  // Watches the step that starts now until Disarm().
  void Arm(Clock::time_point deadline) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_deadline = deadline;
    m_bArmed = true;
    // The thread is made by the first step and kept for the later ones. It blocks on the mutex
    // held here until the deadline and the armed flag are both in place.
    if (!m_thread.joinable()) m_thread = std::thread([this] { Watch(); });
    // The thread may be asleep without a limit, or until the deadline of an earlier step; waking
    // it makes it take up the new one.
    m_wake.notify_all();
  }
  void Disarm() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // No wake-up is needed: a thread still sleeping until the old deadline wakes then, finds
    // nothing armed and goes back to waiting without firing.
    m_bArmed = false;
  }

  // True once a step overran and its socket was shut down.
  bool Fired() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The flag is never cleared. Once a step has overrun, the connection is finished and a later
    // EndStep() reports the time limit as well.
    return m_bFired;
  }

  // Ends the watching thread; the socket is never touched afterwards.
  void Stop() {
    {
      // The flag is set under the lock so that the thread cannot miss it between its test and its
      // wait. The join comes after the lock is released, because Watch() needs the mutex to wake
      // and leave.
      std::lock_guard<std::mutex> lock(m_mutex);
      m_bStopping = true;
      m_wake.notify_all();
    }
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  // Holds the mutex except while it waits, and tests the whole state again after each wake-up. A
  // spurious wake-up, a new deadline or a disarmed step is thus handled by the next turn of the
  // loop.
  void Watch() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_bStopping) {
      if (!m_bArmed) {
        m_wake.wait(lock);
        continue;
      }
      if (Clock::now() < m_deadline) {
        m_wake.wait_until(lock, m_deadline);
        continue;
      }
      // Set before the shutdown and under the same lock, so that the thread woken by the shutdown
      // finds Fired() true and reports the time limit rather than a lost connection. Disarming
      // here keeps one overrun from firing repeatedly.
      m_bFired = true;
      m_bArmed = false;
      if (m_fd >= 0) shutdown(m_fd, SHUT_RDWR);
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::thread m_thread;
  Clock::time_point m_deadline;
  bool m_bArmed = false;
  bool m_bFired = false;
  bool m_bStopping = false;
  int m_fd = -1;
};

// Keeps SIGPIPE from the calling thread while it lives: the library writes to its socket with
// write(), and a server that closed the connection would otherwise end the process.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&m_pipe);
    sigaddset(&m_pipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // Remembers a SIGPIPE that was pending before this object, because it belongs to somebody else
    // and must still be delivered after the destructor.
    m_bWasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old);
  }
  ~SigpipeBlock() {
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE that became pending during the object's life is taken off here, before the old
    // mask returns; otherwise unblocking would deliver it and end the process after all.
    if (!m_bWasPending && sigismember(&pending, SIGPIPE) == 1) {
      // A zero timeout makes sigtimedwait a poll: it takes the pending signal, or returns at once
      // if there is none.
      const timespec zero = {0, 0};
      sigtimedwait(&m_pipe, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t m_pipe;
  sigset_t m_old;
  bool m_bWasPending = false;
};

// A berval carries its own length, so the lengths are compared first and no terminator is relied
// on. The match is of the whole name: "MAIL" equals "mail", while "mail;x-work" with its 11 bytes
// does not.
bool EqualsNoCase(const berval& value, const char* name) {
  const size_t n = std::char_traits<char>::length(name);
  return value.bv_len == n && strncasecmp(value.bv_val, name, n) == 0;
}

// A server's text for an error: control bytes become spaces, and it is cut.
std::string ServerText(const std::string& text) {
  // The cut is made before the bytes are looked at, so the work stays small for a long text. A
  // text of 500 bytes becomes its first 200 and "...", 203 in all.
  std::string out = text.substr(0, kMaxServerTextBytes);
  for (char& c : out) {
    // The cast matters where char is signed: without it bytes from 0x80 up would be negative,
    // count as below 0x20, and turn UTF-8 letters into spaces.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  if (text.size() > kMaxServerTextBytes) out += "...";
  return out;
}

// Takes off spaces and tabs only, at both ends, and needs no terminator after the data. A value of
// blanks alone gives an empty string, since first then meets last.
std::string Trim(const char* data, size_t size) {
  size_t first = 0, last = size;
  while (first < last && (data[first] == ' ' || data[first] == '\t')) ++first;
  while (last > first && (data[last - 1] == ' ' || data[last - 1] == '\t')) --last;
  return std::string(data + first, last - first);
}

bool IsLoopbackHost(const std::string& host) {
  if (strcasecmp(host.c_str(), "localhost") == 0 || strcasecmp(host.c_str(), "localhost.") == 0) {
    return true;
  }
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// The phrases complete the sentence "the LDAP URL cannot be read: ", so they start in lower case
// and have no full stop.
const char* UrlErrorText(int rc) {
  switch (rc) {
    case LDAP_URL_ERR_BADSCHEME:
      return "it does not begin with ldap:// or ldaps://";
    case LDAP_URL_ERR_BADHOST:
      return "the host or port is malformed";
    case LDAP_URL_ERR_BADATTRS:
      return "the attribute list is malformed";
    case LDAP_URL_ERR_BADSCOPE:
      return "the scope is not base, one or sub";
    case LDAP_URL_ERR_BADFILTER:
      return "the filter is malformed";
    case LDAP_URL_ERR_BADEXTS:
      return "the extensions are malformed";
    default:
      return "it is malformed";
  }
}

// What one entry holds of the asked attributes: the first value of each, all mail values.
struct EntryValues {
  // Both flags can be set by one entry with several object classes; AddEntry then takes it as a
  // group.
  bool bPerson = false;
  bool bGroup = false;
  std::string first[kAttributeCount];
  std::vector<std::string> mails;
};

// One read of one server: Read() is meant to be called once per object, as the entry and byte
// counts, the watchdog's fired flag and the connection are not reset. Its steps share the handle
// and leave their reason in m_strError when they return false.
class LdapReader {
 public:
  LdapReader(const LdapSourceOptions& options, const LdapReadLimits& limits)
      : m_options(options), m_limits(limits) {
    // A limit of zero or less becomes one second, since a deadline that has passed at the start
    // would fail every step.
    m_nTimeout = options.timeoutSeconds > 0 ? options.timeoutSeconds : 1;
    // libldap calls these with the structure itself, whose lc_arg leads back to this object. That
    // address is why the reader can be neither copied nor moved.
    m_callbacks.lc_add = OnConnect;
    m_callbacks.lc_del = OnClose;
    m_callbacks.lc_arg = this;
  }
  // The watchdog stops before the connection closes, so that it never shuts a socket number
  // down that the system has handed to someone else.
  ~LdapReader() { m_watchdog.Stop(); }
  LdapReader(const LdapReader&) = delete;
  LdapReader& operator=(const LdapReader&) = delete;

  // The whole read into book; false with m_strError.
  bool Read(BookData& book) {
    // The order matters: CheckCredentials() needs the host and TLS choice that ParseUrl() finds,
    // and it must refuse before Connect() and Bind() could send a password. The first step that
    // fails ends the read.
    if (!ParseUrl()) return false;
    if (!CheckCredentials()) return false;
    if (!Connect()) return false;
    if (!Bind()) return false;
    return Search(book);
  }

  const std::string& Error() const { return m_strError; }

 private:
  static int OnConnect(LDAP*, Sockbuf* sb, LDAPURLDesc*, sockaddr*, ldap_conncb* ctx) {
    LdapReader& reader = *static_cast<LdapReader*>(ctx->lc_arg);
    reader.m_bConnected = true;
    ber_socket_t fd = -1;
    if (ber_sockbuf_ctrl(sb, LBER_SB_OPT_GET_FD, &fd) == 1) reader.m_watchdog.SetSocket(fd);
    return 0;
  }
  static void OnClose(LDAP*, Sockbuf*, ldap_conncb* ctx) {
    static_cast<LdapReader*>(ctx->lc_arg)->m_watchdog.SetSocket(-1);
  }

  // Starts a step that must end within the time limit.
  Clock::time_point StartStep() {
    // Each step gets the full limit anew. With 30 seconds, the connection, StartTLS, the bind and
    // each page of the search may take up to 30 seconds each, so a long book can take longer in
    // total.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(m_nTimeout);
    m_watchdog.Arm(deadline);
    return deadline;
  }
  // Ends a step: bOk as it is, or false with the time limit as the reason when the step overran.
  bool EndStep(bool bOk) {
    // Disarming comes first so that the answer of Fired() is final for this step. An overrun
    // outweighs bOk and any reason already stored, since the shutdown itself makes libldap report
    // a lost connection. Callers that judge the result code themselves pass true.
    m_watchdog.Disarm();
    if (m_watchdog.Fired()) return TimedOut();
    return bOk;
  }

  // Returns false so that a caller can store the reason and leave in one statement; a later call
  // replaces the earlier reason.
  bool Fail(const std::string& text) {
    m_strError = text;
    return false;
  }

  // The reason libldap gives for its last failure on the handle, with its own detail.
  std::string HandleReason(int rc) const {
    // The general text for the code comes first and the handle's diagnostic message, passed
    // through ServerText(), follows in brackets. It must be asked before another call on the
    // handle replaces the diagnostic.
    std::string reason = ldap_err2string(rc);
    LdapText diagnostic;
    if (m_ld.Get() != nullptr && ldap_get_option(m_ld.Get(), LDAP_OPT_DIAGNOSTIC_MESSAGE,
                                                 diagnostic.Out()) == LDAP_OPT_SUCCESS) {
      const std::string text = diagnostic.Text();
      // The TLS layer leaves "(unknown error code)" for every fault it does not name.
      if (!text.empty() && text != "(unknown error code)") reason += " (" + ServerText(text) + ")";
    }
    return reason;
  }

  std::string ServerName() const { return m_strHost + ":" + std::to_string(m_nPort); }

  // Copies what the later steps need out of the parsed URL into members, because the descriptor is
  // freed on return. No connection is made here, so a faulty URL fails without touching the
  // network.
  bool ParseUrl() {
    UrlHolder url;
    const int rc = ldap_url_parse(m_options.url.c_str(), url.Out());
    if (rc != LDAP_URL_SUCCESS) {
      return Fail(std::string("the LDAP URL cannot be read: ") + UrlErrorText(rc));
    }
    const std::string scheme = url->lud_scheme != nullptr ? url->lud_scheme : "";
    // ldap_url_parse also accepts schemes such as ldapi, which this reader does not serve, so a
    // successful parse is not enough.
    if (strcasecmp(scheme.c_str(), "ldap") != 0 && strcasecmp(scheme.c_str(), "ldaps") != 0) {
      return Fail("the LDAP URL cannot be read: it does not begin with ldap:// or ldaps://");
    }
    m_bLdaps = strcasecmp(scheme.c_str(), "ldaps") == 0;
    if (url->lud_host == nullptr || url->lud_host[0] == '\0') {
      return Fail("the LDAP URL cannot be read: it names no host");
    }
    m_strHost = url->lud_host;
    if (url->lud_port < 0 || url->lud_port > 65535) {
      return Fail(std::string("the LDAP URL cannot be read: ") +
                  UrlErrorText(LDAP_URL_ERR_BADHOST));
    }
    m_nPort = url->lud_port > 0 ? url->lud_port : (m_bLdaps ? 636 : 389);
    m_strBase = url->lud_dn != nullptr ? url->lud_dn : "";
    // A URL without a scope means the base entry alone, so a URL for a whole directory has to say
    // sub.
    m_nScope = url->lud_scope == LDAP_SCOPE_DEFAULT ? LDAP_SCOPE_BASE : url->lud_scope;
    if (m_nScope != LDAP_SCOPE_BASE && m_nScope != LDAP_SCOPE_ONELEVEL &&
        m_nScope != LDAP_SCOPE_SUBTREE) {
      return Fail("the LDAP URL cannot be read: the scope is not base, one or sub");
    }
    std::string filter = url->lud_filter != nullptr ? url->lud_filter : "";
    if (filter.empty()) {
      m_strFilter = kOwnFilter;
    } else {
      // Brackets are added when the URL leaves them out, as the AND below needs a bracketed part.
      // The filter mail=* becomes (mail=*), and the search then uses (&(mail=*)(|...)) with the
      // object classes in the second part.
      if (filter[0] != '(') filter = "(" + filter + ")";
      m_strFilter = "(&" + filter + kOwnFilter + ")";
    }
    for (char** ext = url->lud_exts; ext != nullptr && *ext != nullptr; ++ext) {
      const char* text = *ext;
      const bool bCritical = text[0] == '!';
      // The exclamation mark only marks the extension as critical and is not part of its name.
      if (bCritical) ++text;
      const std::string whole(text);
      // Without an equals sign find() gives npos and type is the whole text. For "StartTLS=1" type
      // is "StartTLS" and differs from whole, which is how the value is noticed and refused.
      const std::string type = whole.substr(0, whole.find('='));
      if (strcasecmp(type.c_str(), "StartTLS") == 0 || type == kStartTlsOid) {
        if (type != whole) {
          return Fail("the LDAP URL cannot be read: the StartTLS extension takes no value");
        }
        if (m_bLdaps) {
          return Fail(
              "the LDAP URL cannot be read: StartTLS is for ldap:// URLs, ldaps:// has "
              "TLS already");
        }
        m_bStartTls = true;
      } else if (bCritical) {
        // Only a critical extension that is not known stops the read; others are passed over, as
        // the URL's writer marked them as optional.
        return Fail("the LDAP URL cannot be read: its critical extension \"" + ServerText(type) +
                    "\" is not known");
      }
    }
    return true;
  }

  bool CheckCredentials() {
    if (!m_options.bind) return true;
    if (m_options.password.empty()) {
      return Fail("the bind as " + m_options.bindDn +
                  " has an empty password, which servers take as an anonymous bind");
    }
    if (!m_bLdaps && !m_bStartTls && !IsLoopbackHost(m_strHost)) {
      return Fail("a password is sent only over TLS: use ldaps:// or the StartTLS extension for " +
                  ServerName());
    }
    return true;
  }

  bool SetOption(int option, const void* value, const char* what) {
    if (ldap_set_option(m_ld.Get(), option, value) == LDAP_OPT_SUCCESS) return true;
    return Fail(std::string("the LDAP client refused the setting of ") + what);
  }

  // The CA file for the handle: the system's, or the system's and the extra file joined in a
  // memory file, which the TLS context reads once when it is made.
  bool SetCaFiles(std::unique_ptr<FdHolder>& joined) {
    LdapText configuredFile, configuredDir;
    // A null handle asks for libldap's process-wide settings, which come from its configuration.
    // The bundle path built in above is used only when neither a file nor a folder is configured.
    ldap_get_option(nullptr, LDAP_OPT_X_TLS_CACERTFILE, configuredFile.Out());
    ldap_get_option(nullptr, LDAP_OPT_X_TLS_CACERTDIR, configuredDir.Out());
    std::string systemFile = configuredFile.Text();
    const std::string systemDir = configuredDir.Text();
    if (systemFile.empty() && systemDir.empty()) systemFile = kSystemCaBundle;
    if (!systemDir.empty() &&
        !SetOption(LDAP_OPT_X_TLS_CACERTDIR, systemDir.c_str(), "the CA folder")) {
      return false;
    }
    const char* extra = std::getenv("QADDBOOK_EXTRA_CA_FILE");
    if (extra == nullptr || extra[0] == '\0') {
      // With no extra file the system's file is named directly; when only a folder is configured,
      // that was set above and nothing is left to do.
      return systemFile.empty() ||
             SetOption(LDAP_OPT_X_TLS_CACERTFILE, systemFile.c_str(), "the CA file");
    }
    std::string bundle;
    if (!systemFile.empty()) {
      std::ifstream in(systemFile, std::ios::binary);
      bundle.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      // Keeps the last line of the system's bundle apart from the first line of the extra file if
      // the former ends without a line break; joined on one line, the PEM markers would not be
      // recognised.
      bundle.push_back('\n');
    }
    std::ifstream extraIn(extra, std::ios::binary);
    if (!extraIn) return Fail(std::string("the CA file ") + extra + " cannot be read");
    bundle.append(std::istreambuf_iterator<char>(extraIn), std::istreambuf_iterator<char>());
    joined = std::make_unique<FdHolder>(memfd_create("qaddbook-ca", MFD_CLOEXEC));
    size_t written = 0;
    // write() may take only part of the bundle, so the loop goes on from what was written and
    // repeats after an interrupting signal. Another failure leaves written short, which the test
    // below reports.
    while (joined->Get() >= 0 && written < bundle.size()) {
      const ssize_t n = write(joined->Get(), bundle.data() + written, bundle.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      written += static_cast<size_t>(n);
    }
    if (joined->Get() < 0 || written < bundle.size()) {
      return Fail("the CA certificates cannot be joined in memory");
    }
    // The memory file has no name in the file system, so it is reached through this process's
    // descriptor. The path works only while the descriptor is open, which is why the caller owns
    // the holder and keeps it until the TLS context is made.
    const std::string path = "/proc/self/fd/" + std::to_string(joined->Get());
    return SetOption(LDAP_OPT_X_TLS_CACERTFILE, path.c_str(), "the CA file");
  }

  bool Connect() {
    std::string host = m_strHost.find(':') != std::string::npos ? "[" + m_strHost + "]" : m_strHost;
    const std::string uri =
        std::string(m_bLdaps ? "ldaps://" : "ldap://") + host + ":" + std::to_string(m_nPort);
    // Only makes the handle; the connection is opened by ldap_connect below, which leaves room to
    // set the options first.
    int rc = ldap_initialize(m_ld.Out(), uri.c_str());
    if (rc != LDAP_SUCCESS) {
      return Fail("the LDAP client cannot start for " + ServerName() + ": " + ldap_err2string(rc));
    }
    const int version = LDAP_VERSION3;
    const int derefNever = LDAP_DEREF_NEVER;
    const int noLimit = 0;
    timeval timeout{m_nTimeout, 0};
    // These have to be in place before the connection is made. Referrals are off so that the read
    // stays with the named server, restarts let a wait go on after a signal, and the callbacks
    // give the watchdog its socket.
    if (!SetOption(LDAP_OPT_PROTOCOL_VERSION, &version, "the protocol version") ||
        !SetOption(LDAP_OPT_REFERRALS, LDAP_OPT_OFF, "referrals") ||
        !SetOption(LDAP_OPT_RESTART, LDAP_OPT_ON, "restarts") ||
        !SetOption(LDAP_OPT_DEREF, &derefNever, "alias dereferencing") ||
        !SetOption(LDAP_OPT_SIZELIMIT, &noLimit, "the size limit") ||
        !SetOption(LDAP_OPT_NETWORK_TIMEOUT, &timeout, "the connection time limit") ||
        !SetOption(LDAP_OPT_TIMEOUT, &timeout, "the time limit") ||
        !SetOption(LDAP_OPT_CONNECT_CB, &m_callbacks, "the connection callbacks")) {
      return false;
    }
    Sockbuf* sb = nullptr;
    // Set on the socket buffer ahead of the first byte, so that an oversized message is refused by
    // its announced length instead of being held in memory. ReadPage() turns that refusal into its
    // own error.
    ber_len_t maxIncoming = m_limits.nMaxMessageBytes;
    if (ldap_get_option(m_ld.Get(), LDAP_OPT_SOCKBUF, &sb) != LDAP_OPT_SUCCESS || sb == nullptr ||
        ber_sockbuf_ctrl(sb, LBER_SB_OPT_SET_MAX_INCOMING, &maxIncoming) != 1) {
      return Fail("the LDAP client refused the message size limit");
    }
    // Declared outside the block so that the memory file stays open through the handshakes below
    // as well as the making of the TLS context.
    std::unique_ptr<FdHolder> joinedCa;
    if (m_bLdaps || m_bStartTls) {
      const int demand = LDAP_OPT_X_TLS_DEMAND;
      const int tls12 = LDAP_OPT_X_TLS_PROTOCOL_TLS1_2;
      const int client = 0;
      // The new context must come last, because it takes over the certificate, version and CA
      // settings made on the handle before it. An option set after it would not reach this
      // connection's context.
      if (!SetOption(LDAP_OPT_X_TLS_REQUIRE_CERT, &demand, "certificate checks") ||
          !SetOption(LDAP_OPT_X_TLS_PROTOCOL_MIN, &tls12, "the TLS version") ||
          !SetCaFiles(joinedCa) || !SetOption(LDAP_OPT_X_TLS_NEWCTX, &client, "TLS")) {
        return false;
      }
    }
    StartStep();
    rc = ldap_connect(m_ld.Get());
    // The overrun is tested ahead of the result code, since a socket shut down by the watchdog
    // also makes ldap_connect fail.
    if (!EndStep(true)) return false;
    if (rc == LDAP_TIMEOUT) return TimedOut();
    if (rc != LDAP_SUCCESS && m_bConnected && m_bLdaps) return TlsFailed("TLS");
    if (rc != LDAP_SUCCESS) {
      return Fail("the LDAP server " + ServerName() + " cannot be reached: " + HandleReason(rc));
    }
    if (m_bStartTls) {
      StartStep();
      rc = ldap_start_tls_s(m_ld.Get(), nullptr, nullptr);
      if (!EndStep(true)) return false;
      if (rc == LDAP_TIMEOUT) return TimedOut();
      // The server's refusal comes as its answer; a failed handshake as a local error.
      if (rc == LDAP_CONNECT_ERROR) return TlsFailed("StartTLS");
      if (rc != LDAP_SUCCESS) {
        return Fail("StartTLS with the LDAP server " + ServerName() +
                    " failed: " + HandleReason(rc));
      }
    }
    return true;
  }

  bool Bind() {
    if (!m_options.bind) return true;
    // The length is passed along, so the password needs no terminator. The const_cast only
    // satisfies the C structure.
    berval credentials{m_options.password.size(), const_cast<char*>(m_options.password.data())};
    StartStep();
    const int rc = ldap_sasl_bind_s(m_ld.Get(), m_options.bindDn.c_str(), LDAP_SASL_SIMPLE,
                                    &credentials, nullptr, nullptr, nullptr);
    if (!EndStep(true)) return false;
    if (rc == LDAP_SUCCESS) return true;
    if (rc == LDAP_TIMEOUT) return TimedOut();
    if (rc == LDAP_SERVER_DOWN) return LostOrFailed("the bind failed", rc);
    if (rc == LDAP_INVALID_CREDENTIALS) {
      return Fail("the LDAP server " + ServerName() + " refused the credentials of " +
                  m_options.bindDn + ": " + HandleReason(rc));
    }
    return Fail("the bind as " + m_options.bindDn + " to the LDAP server " + ServerName() +
                " failed: " + HandleReason(rc));
  }

  // Asks for one page after another on the same connection, handing the cookie of each answer back
  // with the next request. Entries go into book as they arrive, so after a failure it holds part
  // of the directory and the caller must discard it.
  bool Search(BookData& book) {
    std::vector<char*> attributes;
    for (const char* name : kAttributeNames) attributes.push_back(const_cast<char*>(name));
    attributes.push_back(nullptr);
    Cookie cookie;
    ControlHolder pageControl;
    for (int nPage = 0;; ++nPage) {
      // Bounds a server that keeps returning cookies. With a limit of 3, three pages are read, and
      // the error comes only if the third still announced more.
      if (nPage == m_limits.nMaxPages) {
        return Fail("the LDAP server sent more than " + std::to_string(m_limits.nMaxPages) +
                    " pages");
      }
      // The cookie is empty for the first page and the server's own afterwards. The control is not
      // marked critical, so a server that does not know paging may ignore it and send everything
      // at once.
      int rc = ldap_create_page_control(m_ld.Get(), m_limits.nPageEntries, cookie.Get(), 0,
                                        pageControl.Out());
      if (rc != LDAP_SUCCESS) return Fail("the paging control cannot be made: " + HandleReason(rc));
      LDAPControl* serverControls[] = {pageControl.Get(), nullptr};
      timeval timeLimit{m_nTimeout, 0};
      int msgid = 0;
      rc = ldap_search_ext(m_ld.Get(), m_strBase.c_str(), m_nScope, m_strFilter.c_str(),
                           attributes.data(), 0, serverControls, nullptr, &timeLimit, 0, &msgid);
      if (rc == LDAP_FILTER_ERROR) {
        return Fail("the LDAP URL cannot be read: the filter is malformed");
      }
      if (rc != LDAP_SUCCESS) return LostOrFailed("the search cannot be sent", rc);
      bool bMore = false;
      const Clock::time_point deadline = StartStep();
      const bool bRead = ReadPage(msgid, deadline, book, cookie, bMore);
      // The step has to be ended on failure too, or the watchdog would stay armed after the page.
      if (!EndStep(bRead)) return false;
      if (!bMore) return true;
    }
  }

  // Takes the answers to one page request until its result; bMore when the server has more.
  bool ReadPage(int msgid, Clock::time_point deadline, BookData& book, Cookie& cookie,
                bool& bMore) {
    MessageHolder message;
    for (;;) {
      // Worked out again for each message, so that the limit covers the page as a whole and a
      // server that trickles entries cannot stretch it.
      const auto left =
          std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
      if (left <= 0) return TimedOut();
      // The remaining time is split for timeval: 2500000 microseconds become 2 seconds and 500000
      // microseconds.
      timeval wait{static_cast<time_t>(left / 1000000), static_cast<suseconds_t>(left % 1000000)};
      // Cleared so that an ERANGE left by some earlier call is not taken for the message size
      // limit below.
      errno = 0;
      const int type = ldap_result(m_ld.Get(), msgid, LDAP_MSG_ONE, &wait, message.Out());
      if (type == 0) return TimedOut();
      if (type < 0) {
        // liblber refuses a message above its size limit with ERANGE and drops the connection.
        if (errno == ERANGE) {
          return Fail("the LDAP server " + ServerName() + " sent a message larger than " +
                      std::to_string(m_limits.nMaxMessageBytes) + " bytes");
        }
        // ldap_result only returns -1 on failure; the actual code is kept on the handle.
        // LDAP_OTHER stands if it cannot be fetched.
        int rc = LDAP_OTHER;
        ldap_get_option(m_ld.Get(), LDAP_OPT_RESULT_CODE, &rc);
        return LostOrFailed("the read failed", rc);
      }
      if (type == LDAP_RES_SEARCH_ENTRY || type == LDAP_RES_SEARCH_REFERENCE) {
        // Counts search references along with entries, and over all pages, so that neither kind
        // can arrive without end. With a limit of 1000, the 1001st is refused before it is read.
        if (++m_nEntries > m_limits.nMaxEntries) {
          return Fail("the LDAP server sent more than " + std::to_string(m_limits.nMaxEntries) +
                      " entries");
        }
        if (type == LDAP_RES_SEARCH_ENTRY && !TakeEntry(message.Get(), book)) return false;
        continue;
      }
      if (type == LDAP_RES_SEARCH_RESULT) return TakeResult(message.Get(), cookie, bMore);
      // Intermediate responses carry nothing the book needs.
    }
  }

  bool TlsFailed(const char* what) {
    return Fail(std::string(what) + " with the LDAP server " + ServerName() +
                " failed: its certificate is not trusted or does not name the host, or the "
                "server does not speak TLS there");
  }

  bool TimedOut() {
    return Fail("the LDAP server " + ServerName() + " sent no answer within " +
                std::to_string(m_nTimeout) + (m_nTimeout == 1 ? " second" : " seconds"));
  }

  // LDAP_SERVER_DOWN and LDAP_TIMEOUT get sentences of their own; what appears only with the
  // remaining codes.
  bool LostOrFailed(const std::string& what, int rc) {
    if (rc == LDAP_SERVER_DOWN) {
      return Fail("the connection to the LDAP server " + ServerName() +
                  " was lost during the read");
    }
    if (rc == LDAP_TIMEOUT) return TimedOut();
    return Fail(what + ": " + HandleReason(rc));
  }

  bool TakeResult(LDAPMessage* result, Cookie& cookie, bool& bMore) {
    int code = LDAP_OTHER;
    LdapText matched, diagnostic;
    ControlsHolder controls;
    // The last argument, 0, leaves the message to its holder, which frees it. The return value
    // tells whether the result could be parsed, while code is the server's verdict on the search;
    // both must be success.
    const int rc = ldap_parse_result(m_ld.Get(), result, &code, matched.Out(), diagnostic.Out(),
                                     nullptr, controls.Out(), 0);
    if (rc != LDAP_SUCCESS) return LostOrFailed("the search result cannot be read", rc);
    if (code != LDAP_SUCCESS) {
      std::string reason = ldap_err2string(code);
      if (!diagnostic.Text().empty()) reason += " (" + ServerText(diagnostic.Text()) + ")";
      if (code == LDAP_SIZELIMIT_EXCEEDED || code == LDAP_TIMELIMIT_EXCEEDED ||
          code == LDAP_ADMINLIMIT_EXCEEDED) {
        // Entries already taken do not make this a success: a book cut short by a server's limit
        // would look like one from which contacts were removed.
        return Fail("the LDAP server ended the search after " + std::to_string(m_nEntries) +
                    " entries: " + reason);
      }
      return Fail("the LDAP server refused the search of \"" + ServerText(m_strBase) +
                  "\": " + reason);
    }
    bMore = false;
    LDAPControl* page = ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, controls.Get(), nullptr);
    if (page == nullptr) return true;  // a server without paging sent everything
    ber_int_t estimate = 0;
    // The parse writes a new value into the cookie without freeing the old one, so the old one is
    // released first.
    cookie.Reset();
    if (ldap_parse_pageresponse_control(m_ld.Get(), page, &estimate, cookie.Get()) !=
        LDAP_SUCCESS) {
      return Fail("the LDAP server sent a paging control that cannot be read");
    }
    bMore = !cookie.Empty();
    return true;
  }

  bool ValueFault(const std::string& dn, const char* attribute, const char* what) {
    return Fail("the entry \"" + ServerText(dn) + "\" has a " + attribute + " value " + what);
  }

  // Walks the attributes of one entry, collects them in values, and only then lets AddEntry()
  // decide what the entry is, because objectClass may come after the names.
  bool TakeEntry(LDAPMessage* entry, BookData& book) {
    BerElement* ber = nullptr;
    berval dnValue{0, nullptr};
    if (ldap_get_dn_ber(m_ld.Get(), entry, &ber, &dnValue) != LDAP_SUCCESS) {
      if (ber != nullptr) ber_free(ber, 0);
      return Fail("the LDAP server sent an entry that cannot be read");
    }
    const std::string dn(dnValue.bv_val != nullptr ? dnValue.bv_val : "", dnValue.bv_len);
    EntryValues values;
    bool bOk = true;
    berval name{0, nullptr};
    berval* list = nullptr;
    // Name and values point into the message, so only the array in list is freed. After a failed
    // TakeAttribute() the loop still advances once before it tests bOk, and may leave one more
    // array, which is freed behind the loop.
    for (int rc = ldap_get_attribute_ber(m_ld.Get(), entry, ber, &name, &list);
         rc == LDAP_SUCCESS && name.bv_val != nullptr && bOk;
         rc = ldap_get_attribute_ber(m_ld.Get(), entry, ber, &name, &list)) {
      bOk = TakeAttribute(dn, name, list, values);
      if (list != nullptr) ber_memfree(list);
      list = nullptr;
    }
    if (list != nullptr) ber_memfree(list);
    // The 0 keeps the buffer, which belongs to the message and is freed with it.
    ber_free(ber, 0);
    if (!bOk) return false;
    return AddEntry(dn, values, book);
  }

  bool TakeAttribute(const std::string& dn, const berval& name, const berval* list,
                     EntryValues& values) {
    int which = -1;
    for (int i = 0; i < kAttributeCount; ++i) {
      if (EqualsNoCase(name, kAttributeNames[i])) which = i;
    }
    // Attributes that were not asked for, and those without values, are passed over without an
    // error.
    if (which < 0 || list == nullptr) return true;
    bool bFirst = true;
    for (const berval* v = list; v->bv_val != nullptr; ++v) {
      // Tested before anything is copied, and for object classes and surplus addresses too. One
      // value that is too long fails the whole read and names the entry.
      if (v->bv_len > m_limits.nMaxValueBytes) {
        return ValueFault(
            dn, kAttributeNames[which],
            ("longer than " + std::to_string(m_limits.nMaxValueBytes) + " bytes").c_str());
      }
      if (which == kObjectClass) {
        // A server may give an object class by name or by its numeric identifier, so both forms
        // are compared. The flags are only ever raised, as the values come in no particular order.
        values.bPerson = values.bPerson || EqualsNoCase(*v, "inetOrgPerson") ||
                         EqualsNoCase(*v, "2.16.840.1.113730.3.2.2");
        values.bGroup = values.bGroup || EqualsNoCase(*v, "groupOfNames") ||
                        EqualsNoCase(*v, "groupOfUniqueNames") || EqualsNoCase(*v, "2.5.6.9") ||
                        EqualsNoCase(*v, "2.5.6.17");
        continue;
      }
      if (which == kMail) {
        std::string address = Trim(v->bv_val, v->bv_len);
        // Addresses beyond the number a contact can hold are dropped without an error, and blank
        // ones do not use up a place.
        if (!address.empty() && values.mails.size() < BOOK_EMAILS_PER_CONTACT) {
          values.mails.push_back(std::move(address));
        }
        continue;
      }
      // Only the first value is kept, even if it is blank after trimming; later values are checked
      // for length and otherwise ignored.
      if (bFirst) values.first[which] = Trim(v->bv_val, v->bv_len);
      bFirst = false;
    }
    return true;
  }

  // All text that enters the book passes through here, so the conversion check and the total size
  // hold for names, nicknames and addresses alike. The bytes are counted after the conversion and
  // summed over all pages.
  bool Convert(const std::string& dn, int attribute, const std::string& text, std::string& out) {
    if (!Utf8ToAnsi(text, out)) {
      return ValueFault(dn, kAttributeNames[attribute], "that is not UTF-8");
    }
    m_nBookBytes += out.size();
    if (m_nBookBytes > m_limits.nMaxBookBytes) {
      return Fail("the book from the LDAP server holds more than " +
                  std::to_string(m_limits.nMaxBookBytes) + " bytes of text");
    }
    return true;
  }

  bool AddEntry(const std::string& dn, const EntryValues& values, BookData& book) {
    // Tested before the person flag, so an entry that is both becomes a list. Only its cn is used;
    // members are not among the attributes asked for.
    if (values.bGroup) {
      std::string name;
      if (!Convert(dn, kCn, values.first[kCn], name)) return false;
      book.AddList(name);
      return true;
    }
    if (!values.bPerson) return true;
    BookContact contact;
    if (!Convert(dn, kUid, values.first[kUid], contact.strNickname)) return false;
    // sn alone, which every person has, is rarely the name people know: without a given name the
    // whole name stands in the first name.
    int whole = kGivenName;
    // An entry with displayName "Support Desk", sn "Desk" and no givenName gets the first name
    // "Support Desk" and no last name. Without a displayName cn serves the same way; if that is
    // missing too, whole is -1 and sn becomes the last name.
    if (values.first[kGivenName].empty()) {
      whole = !values.first[kDisplayName].empty() ? kDisplayName
              : !values.first[kCn].empty()        ? kCn
                                                  : -1;
    }
    if (whole == kGivenName) {
      if (!Convert(dn, kGivenName, values.first[kGivenName], contact.strFirstName) ||
          !Convert(dn, kSn, values.first[kSn], contact.strLastName)) {
        return false;
      }
    } else if (whole >= 0) {
      if (!Convert(dn, whole, values.first[whole], contact.strFirstName)) return false;
    } else if (!Convert(dn, kSn, values.first[kSn], contact.strLastName)) {
      return false;
    }
    for (const std::string& mail : values.mails) {
      std::string address;
      if (!Convert(dn, kMail, mail, address)) return false;
      contact.emails.push_back(std::move(address));
    }
    book.contacts.push_back(std::move(contact));
    return true;
  }

  // The options and limits are held by reference, so they must outlive the reader; ReadLdapBook
  // keeps them for the length of its call.
  const LdapSourceOptions& m_options;
  const LdapReadLimits& m_limits;
  int m_nTimeout = 30;
  bool m_bLdaps = false;
  bool m_bStartTls = false;
  bool m_bConnected = false;  // the TCP connection was made
  std::string m_strHost;
  int m_nPort = 0;
  std::string m_strBase;
  int m_nScope = LDAP_SCOPE_BASE;
  std::string m_strFilter;
  // Both outlive the connection, whose closing calls back into them.
  StepWatchdog m_watchdog;
  ldap_conncb m_callbacks{};
  LdapHolder m_ld;
  size_t m_nEntries = 0;
  size_t m_nBookBytes = 0;
  std::string m_strError;
};

// text with every occurrence of secret replaced, so that no server's echo can show it.
std::string WithoutSecret(std::string text, const std::string& secret) {
  // An empty text is found at every position, so without this test an absent password would fill
  // the message with replacements.
  if (secret.empty()) return text;
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
    text.replace(at, secret.size(), "(hidden)");
    // Steps over the 8 characters of "(hidden)". Were the search to resume at the same place, a
    // secret such as "hid" would be found inside the replacement and the loop would not end.
    at += 8;
  }
  return text;
}

// libldap sets up its process-wide options on first use without a lock of its own, so two
// first reads at once race on them: the first use is made once, before any reader runs.
void InitializeLdapOnce() {
  // Threads that come while the first call runs wait for it to finish, so no reader starts on
  // half-made options. Reading an option without a handle is enough to trigger the setup.
  static std::once_flag once;
  std::call_once(once, [] {
    int version = 0;
    ldap_get_option(nullptr, LDAP_OPT_PROTOCOL_VERSION, &version);
  });
}

}  // namespace

bool ReadLdapBook(const LdapSourceOptions& options, BookData& book, std::string& error) {
  return ReadLdapBook(options, LdapReadLimits(), book, error);
}

// Book is emptied first and filled only from a complete read, so a failure leaves it empty with
// the reason in error. No partial directory reaches the caller.
bool ReadLdapBook(const LdapSourceOptions& options, const LdapReadLimits& limits, BookData& book,
                  std::string& error) {
  book = BookData();
  error.clear();
  InitializeLdapOnce();
  // Made before the reader and therefore destroyed after it, so that the block also covers what is
  // written when the connection is closed.
  SigpipeBlock sigpipe;
  BookData read;
  std::string reason;
  {
    LdapReader reader(options, limits);
    if (reader.Read(read)) {
      // Runs once all pages are in, as it needs the complete book rather than single entries.
      MakeListNamesWhole(read);
      book = std::move(read);
      return true;
    }
    reason = reader.Error();
  }
  // Done once at the end, so that it covers each path that sets the reader's error, including text
  // echoed by the server.
  error = WithoutSecret(reason, options.password);
  return false;
}

}  // namespace qab
