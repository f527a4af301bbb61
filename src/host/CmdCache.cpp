// qaddbook seal, open and cache: seal or open standard input with a pass phrase, and inspect a
// cache file. The pass phrase comes from a file and is never printed.
#include <openssl/crypto.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "addressbook/QAddressBook.h"
#include "cache/CacheFile.h"
#include "cache/Sealing.h"
#include "host/Commands.h"
#include "platform/Files.h"

namespace qab {
namespace {

// A pass phrase held for one command; wiped when it goes.
struct PassPhrase {
  std::string text;
  // OPENSSL_cleanse is used because a plain memset on memory about to be freed may be optimised
  // away.
  ~PassPhrase() { OPENSSL_cleanse(text.data(), text.size()); }
};

// The bytes of the file at path up to its first line feed. False when it cannot be read.
bool ReadPassFile(const char* path, PassPhrase& pass) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  int c;
  while ((c = std::fgetc(f)) != EOF && c != '\n') pass.text.push_back(static_cast<char>(c));
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// fread returns 0 both at the end of the input and on an error; ferror tells the two apart. On
// failure data keeps what was read so far.
bool ReadAll(FILE* in, std::vector<unsigned char>& data) {
  unsigned char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), in)) > 0) {
    data.insert(data.end(), buffer, buffer + n);
  }
  return !std::ferror(in);
}

// The flush belongs to the result: fwrite may only fill the stdio buffer, and a full disk or
// closed pipe can show up first when it is written out.
bool WriteAll(const unsigned char* data, size_t n) {
  return std::fwrite(data, 1, n, stdout) == n && std::fflush(stdout) == 0;
}

// Parses "--pass-file F" as the only arguments.
bool ParsePassFileArguments(int argc, char** argv, const char*& passFile) {
  if (argc != 2 || std::strcmp(argv[0], "--pass-file") != 0) return false;
  passFile = argv[1];
  return true;
}

// Shared by both subcommands, with bSeal choosing the direction. Bad input, an unreadable pass
// file and a failed seal or open return 2; 1 is left for output that could not be written.
int RunSealOrOpen(const char* name, bool bSeal, int argc, char** argv) {
  const char* passFile = nullptr;
  if (!ParsePassFileArguments(argc, argv, passFile)) return UsageError(name, "needs --pass-file F");
  PassPhrase pass;
  if (!ReadPassFile(passFile, pass)) {
    std::fprintf(stderr, "qaddbook %s: cannot read the pass file %s\n", name, passFile);
    return 2;
  }
  std::vector<unsigned char> in;
  // The limit leaves room for SEAL_OVERHEAD, so the input length and the larger output size both
  // fit in int32_t. Input above it gets the same message as a read error.
  if (!ReadAll(stdin, in) || in.size() > static_cast<size_t>(INT32_MAX - SEAL_OVERHEAD)) {
    std::fprintf(stderr, "qaddbook %s: cannot read standard input\n", name);
    return 2;
  }
  // The functions want a pointer even for an empty input.
  if (in.empty()) in.reserve(1);
  const auto inLength = static_cast<int32_t>(in.size());
  std::vector<unsigned char> out(in.size() + SEAL_OVERHEAD);
  // Holds the buffer's size going in and the length of the result coming out; only that many bytes
  // are written.
  auto outLength = static_cast<int32_t>(out.size());
  const auto* p = reinterpret_cast<const unsigned char*>(pass.text.data());
  const auto passLength = static_cast<int32_t>(pass.text.size());
  int rc = bSeal ? SealWithPassPhrase(in.data(), inLength, out.data(), &outLength, p, passLength)
                 : OpenWithPassPhrase(in.data(), inLength, out.data(), &outLength, p, passLength);
  if (rc != SEAL_OK) {
    if (bSeal) {
      std::fprintf(stderr, "qaddbook seal: sealing failed (code %d)\n", rc);
    } else {
      std::fprintf(stderr, "qaddbook open: the body does not open (code %d)\n", rc);
    }
    return 2;
  }
  bool ok = WriteAll(out.data(), static_cast<size_t>(outLength));
  // Wipes whichever buffer holds the plain text: the input when sealing, the output when opening.
  // It must come after WriteAll, which still reads the output.
  OPENSSL_cleanse(bSeal ? in.data() : out.data(), bSeal ? in.size() : out.size());
  return ok ? 0 : 1;
}

void PrintField(const char* name, const std::string& value) {
  std::printf("%s: ", name);
  std::fwrite(value.data(), 1, value.size(), stdout);
  std::fputc('\n', stdout);
}

int InspectUsage(const std::string& problem = "needs inspect FILE") {
  return UsageError("cache", problem);
}

// Prints the header fields as found, then the verdict of the real header check, then the body if a
// pass file was given. The result is 0 only when the header is accepted, the body (if asked for)
// opens and the output is flushed.
int RunInspect(int argc, char** argv) {
  if (argc < 1) return InspectUsage();
  const std::string path = argv[0];
  const char* passFile = nullptr;
  // These defaults are what the header check compares with when the options are left out; the
  // options let a user test the file against other expectations.
  std::string keyID = "NONE";
  std::string version = CACHE_FORMAT_VERSION;
  bool allEmails = true;
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--pass-file") == 0 && hasValue) {
      passFile = argv[++i];
    } else if (std::strcmp(argv[i], "--key-id") == 0 && hasValue) {
      keyID = argv[++i];
    } else if (std::strcmp(argv[i], "--version") == 0 && hasValue) {
      version = argv[++i];
    } else if (std::strcmp(argv[i], "--one-email-per-contact") == 0) {
      allEmails = false;
    } else if (FindOption(*FindCommandInfo("cache"), argv[i]) != nullptr) {
      // An option that takes a value lands here when it comes last, as in "inspect FILE --key-id",
      // because hasValue is false and its own branch was skipped.
      return InspectUsage(std::string(argv[i]) + " needs a value");
    } else {
      return InspectUsage(std::string("unknown option ") + argv[i]);
    }
  }
  PassPhrase pass;
  if (passFile != nullptr && !ReadPassFile(passFile, pass)) {
    std::fprintf(stderr, "qaddbook cache: cannot read the pass file %s\n", passFile);
    return 2;
  }

  // The fields are shown from the bytes the header check reads: the first 10000, the line after
  // the length field.
  std::string bytes(MAX_CACHE_HEADER_BYTES, '\0');
  int64_t fileSize = -1;
  {
    File file;
    if (!OpenFileShared(path, file)) {
      std::fprintf(stderr, "qaddbook cache: cannot open %s\n", path.c_str());
      return 1;
    }
    fileSize = file.Size();
    int64_t got = file.Read(bytes.data(), static_cast<int64_t>(bytes.size()));
    // A failed read is treated like an empty file: bytes becomes empty and the header line is
    // reported as none.
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
  }
  std::printf("file length: %lld\n", static_cast<long long>(fileSize));
  if (bytes.size() >= 2) {
    // The length is stored low byte first: 2C 01 is 0x2C + 0x01 * 256 = 300.
    std::printf("header length: %u\n",
                static_cast<unsigned>(static_cast<unsigned char>(bytes[0]) |
                                      static_cast<unsigned char>(bytes[1]) << 8));
  }
  CacheHeaderFields fields;
  std::string line;
  // The line runs from offset 2 to the first NUL: a NUL at 42 gives 40 bytes. Without one, npos -
  // 2 is still larger than any string and substr stops at the end. The size test matters because
  // substr(2) throws on fewer than two bytes.
  if (bytes.size() >= 3) line = bytes.substr(2, bytes.find('\0', 2) - 2);
  bool split = SplitCacheHeaderLine(line, fields);
  PrintField("last-modified", fields.strLastModified);
  PrintField("version", fields.strVersion);
  PrintField("request time", fields.strRequestTime);
  PrintField("key id", fields.strKeyID);
  PrintField("all e-mails", fields.strAllEmails);
  // A file that gives no bytes at all has no header line to be malformed: the header check
  // takes it as usable, with both stamps 0, and that is the one verdict shown.
  if (bytes.empty()) {
    std::printf("header line: none\n");
  } else if (!split) {
    std::printf("header line: malformed\n");
  }

  QAddressBook book;
  book.m_strKeyID = keyID;
  book.m_bAllEmailsPerContact = allEmails;
  bool ok = ReadCacheHeaderFile(book, path, version);
  std::printf("%s\n", ok ? "header ok" : "header stale");

  if (bytes.size() >= 2) {
    // The body begins after the two length bytes and the header, so a header length of 300 puts it
    // at 302. A file of exactly 302 bytes has a body of length 0, which is why equality is
    // accepted.
    const int64_t bodyStart =
        2 + (static_cast<unsigned char>(bytes[0]) | static_cast<unsigned char>(bytes[1]) << 8);
    if (bodyStart <= fileSize) {
      std::printf("body length: %lld\n", static_cast<long long>(fileSize - bodyStart));
    } else {
      std::printf("body length: none (the header length points past the end)\n");
    }
  } else {
    std::printf("body length: none\n");
  }

  if (passFile != nullptr) {
    // ReadFromCacheFile has no parameter for the pass phrase; it travels in the book's feed key.
    book.m_strFeedKey = pass.text;
    bool opened = ReadFromCacheFile(book, path);
    // This is a second copy, which the destructor of pass does not reach, so it is wiped here
    // whether or not the body opened.
    OPENSSL_cleanse(book.m_strFeedKey.data(), book.m_strFeedKey.size());
    if (opened) {
      std::printf("body ok\n--\n");
      std::string entry;
      for (bool more = book.GetFirstEntry(entry); more; more = book.GetNextEntry(entry)) {
        // Written by length, so an entry with a NUL byte in it is not cut short.
        std::fwrite(entry.data(), 1, entry.size(), stdout);
        std::fputc('\n', stdout);
      }
    } else {
      std::printf("body refused\n");
      // A refused body makes the exit code 1 even after "header ok".
      ok = false;
    }
  }
  if (std::fflush(stdout) != 0) return 1;
  return ok ? 0 : 1;
}

}  // namespace

int RunSealCommand(int argc, char** argv) { return RunSealOrOpen("seal", true, argc, argv); }

int RunOpenCommand(int argc, char** argv) { return RunSealOrOpen("open", false, argc, argv); }

int RunCacheCommand(int argc, char** argv) {
  if (argc < 1 || std::strcmp(argv[0], "inspect") != 0) return InspectUsage();
  // Drops the word "inspect", so RunInspect finds the file at argv[0] and its options from argv[1]
  // on.
  return RunInspect(argc - 1, argv + 1);
}

}  // namespace qab
