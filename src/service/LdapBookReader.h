// The LDAP reader of the service's books: the people and lists of a directory, read whole with
// OpenLDAP's client library into the same BookData the file readers fill.
#pragma once

#include <cstddef>
#include <string>

#include "service/BookData.h"

namespace qab {

struct LdapSourceOptions {
  std::string url;    // ldap://host:port/base?attrs?scope?filter or ldaps://...
  bool bind = false;  // simple bind with bindDn/password when true, else anonymous
  std::string bindDn;
  std::string password;
  int timeoutSeconds = 30;
};

// What a read takes from the server at most; every limit that is reached fails the read.
struct LdapReadLimits {
  size_t nMaxEntries = 1000000;       // entries and references of the whole read
  size_t nMaxMessageBytes = 1 << 20;  // one message from the server, as it comes
  size_t nMaxValueBytes = 4096;       // one value of an attribute the reader asks for
  size_t nMaxBookBytes = 256u << 20;  // the texts the book keeps, all together
  int nPageEntries = 1000;            // entries asked for per page
  int nMaxPages = 100000;             // pages of the whole read
};

// Reads the people and lists of the directory into book (the same BookData the file readers
// fill). True on success; false with book empty and a reason in error (never holding the
// password).
//
// The URL is read as RFC 4516 writes it (ldap_url_parse): ldap:// or ldaps://, a host (a port,
// else 389 or 636), the base DN, the scope ("base" when absent, as the form says: an address book
// names "??sub" or "??one"), and a filter that is joined by "and" to the reader's own choice of
// people and lists. The attribute list of the URL is not used: the reader asks for the attributes
// below. The extension "StartTLS" (or "!StartTLS", or the operation's OID 1.3.6.1.4.1.1466.20037)
// on an ldap:// URL asks for TLS before anything else is sent; the read fails when the server
// does not agree. Another critical extension ("!name") fails the read; others are skipped.
//
// People are the entries of class inetOrgPerson: givenName is the first name, sn the last name;
// one without givenName takes its whole name, displayName or else cn, as its first name (sn
// alone, which every person has, is rarely the name people know them by; with neither, sn stays
// the last name). The first value of uid is the
// nickname: inetOrgPerson has no nickname attribute of its own, and uid is the short name that
// the schema gives every person (the user id people are known by in the company, which is what
// they type). Up to three mail values, in the order the server sends them, are the addresses.
// Lists are the entries of class groupOfNames or groupOfUniqueNames, named by their cn and made
// whole for the control (MakeListNamesWhole) as the file readers make theirs. The first
// value of an attribute is taken; values are UTF-8 (converted to the code page, surrounding spaces
// dropped); attributes with options ("cn;lang-de") are not read.
//
// TLS (ldaps:// or StartTLS) verifies the server's certificate and host name against the system's
// CA certificates (the file and folder libldap is configured with, else
// /etc/ssl/certs/ca-certificates.crt) plus the PEM file named by QADDBOOK_EXTRA_CA_FILE. A bind
// sends its password only over TLS, or to a loopback host; a bind with an empty password (an
// "unauthenticated" bind, which servers take as anonymous) is refused.
//
// The results come in pages (the simple paged results control, RFC 2696), so that a server's size
// limit on one search does not cut the book; a server without paging sends everything at once. A
// server's size or time limit that still ends the search fails the read: a book is read whole or
// not at all. Each step (connection, TLS, bind, every page) must end within timeoutSeconds, and
// the server is asked to keep to that time too. Referrals are not followed. Blocks the caller; any
// thread may call, each call with a connection of its own.
bool ReadLdapBook(const LdapSourceOptions& options, BookData& book, std::string& error);

// ReadLdapBook with other limits than the defaults.
bool ReadLdapBook(const LdapSourceOptions& options, const LdapReadLimits& limits, BookData& book,
                  std::string& error);

}  // namespace qab
