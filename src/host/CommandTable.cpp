// The table of commands and options, and the usage and help texts printed from it.
#include "host/CommandTable.h"

#include <cctype>
#include <cstring>

namespace qab {
namespace {

// Describes the commands as data in a table built once, and lets lookup, usage, help and the
// argument check all read that same data. FindCommandInfo and FindOption hand out pointers to
// entries rather than copies. PrintCommandHelp starts with PrintCommandUsage, and both leave line
// breaking to PrintWrapped. UsageError looks a command up by name to add its usage to the message.
// CheckArguments prints nothing: it reports through its return value and problem, and the caller
// acts on them.
constexpr ArgumentForm kOptions = ArgumentForm::kOptions;
constexpr ArgumentForm kOperands = ArgumentForm::kOptionsThenOperands;
constexpr ArgumentForm kOwn = ArgumentForm::kOwn;


// The shared options are copied into the table, so a change here alters the help of each command
// that lists them. This one serves suggest, feed, flags, preprocess and cache; demo has its own
// entry because its help text differs.
const OptionInfo kOneEmail = {"--one-email-per-contact", nullptr,
                              "one suggestion per contact: its first address only"};
// Listed by suggest, flags and preprocess. The feed command leaves it out, so CheckArguments
// reports it there as an unknown option.
const OptionInfo kEntries = {"--entries", nullptr,
                             "SOURCE is a file of entries, one per line, instead of a feed"};
// Listed by seal, open and cache. The value's name also appears in the message for a missing
// value: "--pass-file needs a value (F)".
const OptionInfo kPassFile = {"--pass-file", "F",
                              "the pass phrase: the bytes of F up to its first line feed"};
const OptionInfo kCookies = {
    "--cookies", "FILE",
    "the session's cookie file (Netscape format, as serve --cookie-file writes it), sent with the "
    "control's requests and never written; one that cannot be read is refused"};
const OptionInfo kUserAgent = {"--user-agent", "UA", "the user agent of the control's requests"};

}  // namespace

// A word of the command line made safe for one line of a message: printable ASCII as it is,
// every other byte as \xNN.
std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    // The backslash is escaped too, so that a typed \x41 comes out as \x5Cx41 and cannot be
    // mistaken for an escaped byte. The loop variable is unsigned, which keeps bytes from 0x80 up
    // at two hex digits: 0xC3 gives \xC3.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  return out;
}

const std::vector<CommandInfo>& CommandTable() {
  // Built on the first call and kept until the process exits, so pointers to its entries stay
  // valid. PrintCommandList prints the commands in the order they stand here.
  static const std::vector<CommandInfo> kTable = {
      {"demo",
       "the whole system on this machine, with a To field in the terminal",
       {"demo [--book FILE] [--fresh] [--slow MS] [--one-email-per-contact] [--prefix-only] "
        "[--browser]"},
       kOptions,
       {{"--book", "FILE",
         "the address book, a vCard or CSV file as serve reads it (default: the sample book)"},
        {"--fresh", nullptr, "removes the demo's state folder first"},
        {"--slow", "MS",
         "holds every feed answer back MS milliseconds (0 to 600000), so that the slow start "
         "shows"},
        {"--one-email-per-contact", nullptr, "sets the page's parameter of that name"},
        {"--prefix-only", nullptr,
         "lists the suggestions that begin with the typed text, in book order, in place of the "
         "ranked ones"},
        {"--browser", nullptr,
         "opens the compose page in Chromium through the bridge instead of the terminal"}}},
      {"serve",
       "the bundled feed and sign-in service",
       {"serve [--listen ADDR:PORT] [--secret-file FILE] [--cookie-file USER=FILE]... "
        "[--delay MS] [--bridge URL] [--credentials FILE] [--poll SECONDS] --book USER=SOURCE..."},
       kOptions,
       {{"--listen", "ADDR:PORT", "listens there (default 127.0.0.1:8080; port 0: a free port)"},
        {"--secret-file", "FILE",
         "the secret of the feed keys: the bytes of FILE up to its first line feed, at least 16 "
         "(default: random for each run)"},
        {"--cookie-file", "USER=FILE",
         "writes FILE (mode 0600), a Netscape cookie file with a fresh session of USER"},
        {"--delay", "MS", "holds every feed answer back MS milliseconds"},
        {"--bridge", "URL",
         "the bridge the compose page talks to (default http://127.0.0.1:8081; loopback only)"},
        {"--credentials", "FILE",
         "a netrc file with the logins of the CardDAV and LDAP servers (never shown)"},
        {"--poll", "SECONDS",
         "asks a CardDAV server at most once in SECONDS whether the book changed (default 5)"},
        {"--book", "USER=SOURCE",
         "USER's address book: a vCard, CSV or feed file, carddav:URL, or an ldap:// or "
         "ldaps:// URL; at least one is needed"}}},
      {"host",
       "plays the browser for one page, or for web pages as the bridge",
       {"host --url URL [--param NAME=VALUE]... [--cookies FILE] [--user-agent UA] [--no-site] "
        "[--no-load]",
        "host --listen [ADDR:]PORT [--cookies FILE] [--user-agent UA] [--page-idle-ms MS] "
        "[--max-pages N] [--max-pages-per-origin N] [--exit-idle SECONDS]"},
       kOptions,
       {{"--url", "URL", "the page's address"},
        {"--param", "NAME=VALUE", "a PARAM of the page (the name ends at the first =)"},
        kCookies,
        kUserAgent,
        {"--no-site", nullptr, "gives the control no client site"},
        {"--no-load", nullptr, "initialises the control without PARAMs"},
        {"--listen", "[ADDR:]PORT",
         "the bridge: serves web pages on loopback HTTP (a bare PORT listens on 127.0.0.1)"},
        {"--page-idle-ms", "MS",
         "destroys a page whose event stream has been closed that long (default 30000)"},
        {"--max-pages", "N", "at most N pages in all (default 32)"},
        {"--max-pages-per-origin", "N", "at most N pages of one origin (default 8)"},
        {"--exit-idle", "SECONDS",
         "exits after SECONDS with no page and no connection (default 0: never)"}}},
      {"register",
       "installs the control as the system's registration tool would",
       {"register"},
       kOptions,
       {}},
      {"unregister",
       "removes the control's registration, its settings and caches",
       {"unregister"},
       kOptions,
       {}},
      {"suggest",
       "every suggestion for PREFIX from a feed or entries file",
       {"suggest [--entries] [--one-email-per-contact] SOURCE PREFIX"},
       kOperands,
       {kEntries, kOneEmail}},
      {"feed",
       "the address book a download of a feed file builds",
       {"feed [--one-email-per-contact] FILE"},
       kOperands,
       {kOneEmail}},
      {"flags",
       "the in-address-book flags of a recipient list",
       {"flags [--entries] [--one-email-per-contact] SOURCE LIST"},
       kOperands,
       {kEntries, kOneEmail}},
      {"preprocess",
       "a recipient list as the page would send it",
       {"preprocess [--entries] [--one-email-per-contact] SOURCE LIST"},
       kOperands,
       {kEntries, kOneEmail}},
      {"regex",
       "matches texts with the validators' regular-expression engine",
       {"regex PATTERN [TEXT...]"},
       kOwn,
       {}},
      {"validate",
       "runs one validator on TEXT",
       {"validate email|token|displayname|blindedid|userid|hostname|httpurl|version TEXT"},
       kOwn,
       {},
       "email token displayname blindedid userid hostname httpurl version"},
      {"reg",
       "reads and changes the settings store",
       {"reg query KEY [/v NAME | /ve]",
        "reg add KEY [/v NAME | /ve] [/t REG_SZ|REG_DWORD] [/d DATA] [/f]",
        "reg delete KEY [/v NAME | /ve] [/f]", "reg export [KEY]"},
       kOwn,
       {{"/v", "NAME", "the value NAME"},
        {"/ve", nullptr, "the key's default value"},
        {"/t", "TYPE", "the value's type, REG_SZ or REG_DWORD"},
        {"/d", "DATA", "the value's data (a DWORD in decimal or 0x hex)"},
        {"/f", nullptr, "asks nothing (nothing is ever asked)"}},
       "query add delete export"},
      {"seal",
       "seals standard input with a pass phrase to standard output",
       {"seal --pass-file F"},
       kOptions,
       {kPassFile}},
      {"open",
       "opens sealed standard input with a pass phrase to standard output",
       {"open --pass-file F"},
       kOptions,
       {kPassFile}},
      {"cache",
       "inspects a cache file's header and body",
       {"cache inspect FILE [--pass-file F] [--key-id ID] [--one-email-per-contact] "
        "[--version V]"},
       kOwn,
       {kPassFile,
        {"--key-id", "ID", "the key id the header is checked for (default NONE)"},
        kOneEmail,
        {"--version", "V", "the cache format version the header is checked for"}},
       "inspect"},
      {"help",
       "lists the commands, or shows one command's usage and options",
       {"help [COMMAND]"},
       kOwn,
       {}},
      {"version",
       "the version of qaddbook and of the libraries it runs on",
       {"version"},
       kOptions,
       {}},
  };
  return kTable;
}

const CommandInfo* FindCommandInfo(const std::string& name) {
  for (const CommandInfo& command : CommandTable()) {
    // The name must match exactly, case included. Callers get a pointer into the static table and
    // must not free it.
    if (name == command.name) return &command;
  }
  return nullptr;
}

const OptionInfo* FindOption(const CommandInfo& command, const std::string& name) {
  for (const OptionInfo& option : command.options) {
    // Only the whole word matches, so "--book=FILE" is not found as "--book"; the value has to be
    // the next word. The pointer lives as long as the command it was found in.
    if (name == option.name) return &option;
  }
  return nullptr;
}

namespace {

// The width the usage and help texts are wrapped to.
constexpr size_t kTextWidth = 80;

// Prints lead and then text, wrapped at spaces to kTextWidth, each further line indented by
// indent spaces. A space inside [...] does not break, so that an option stays with its value.
void PrintWrapped(std::FILE* out, const std::string& lead, const std::string& text, size_t indent) {
  // Starting with one empty word keeps words.back() valid from the first character on. A new word
  // is opened only after a non-empty one, so leading spaces and runs of spaces yield no empty
  // words between others.
  std::vector<std::string> words(1);
  int depth = 0;
  for (char c : text) {
    // Depth counts open brackets, so "[--slow MS]" stays one word, nested brackets included. A
    // stray "]" cannot take the depth below zero, which would stop later spaces from breaking.
    if (c == '[') ++depth;
    if (c == ']' && depth > 0) --depth;
    if (c == ' ' && depth == 0) {
      if (!words.back().empty()) words.emplace_back();
    } else {
      words.back() += c;
    }
  }
  // The lead counts towards the width, and it brings its own spacing: the first word is joined to
  // it without a space and is never moved to a new line.
  std::string line = lead;
  bool bFirst = true;
  for (const std::string& word : words) {
    // A word too long for any line stays where it is rather than leave a line of nothing.
    if (!bFirst && line.size() > indent && line.size() + 1 + word.size() > kTextWidth) {
      // A line may fill all 80 columns. With 70 characters on it, a word of 9 still fits (70 + 1 +
      // 9 = 80), while a word of 10 starts the next line.
      std::fprintf(out, "%s\n", line.c_str());
      line = std::string(indent, ' ') + word;
    } else {
      line += (bFirst ? "" : " ") + word;
    }
    bFirst = false;
  }
  std::fprintf(out, "%s\n", line.c_str());
}

}  // namespace

void PrintCommandUsage(std::FILE* out, const CommandInfo& command) {
  // Seven characters wide, like the blanks that replace it after the first form, so that every
  // "qaddbook" stands in the same column.
  const char* lead = "usage: ";
  for (const char* form : command.synopsis) {
    const std::string text = std::string("qaddbook ") + form;
    // Further lines stand under the first argument.
    const size_t name = text.find(' ', std::strlen("qaddbook "));
    // The indent is the lead's 7 columns plus the text up to the first argument. For "qaddbook
    // serve [--listen ..." the space after the name is at index 14, so further lines start at 7 +
    // 14 + 1 = 22, below the bracket. A form without arguments uses its full length instead.
    PrintWrapped(out, lead, text, 7 + (name == std::string::npos ? text.size() : name + 1));
    lead = "       ";
  }
}

void PrintCommandHelp(std::FILE* out, const CommandInfo& command) {
  PrintCommandUsage(out, command);
  std::string summary = command.summary;
  // The table keeps summaries in lower case for the command list, so the capital is set on a copy.
  // The cast matters because toupper is undefined for negative char values.
  summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
  std::fprintf(out, "\n%s.\n", summary.c_str());
  if (!command.options.empty()) std::fprintf(out, "\noptions:\n");
  constexpr size_t kHelpColumn = 28;
  for (const OptionInfo& option : command.options) {
    std::string head = std::string("  ") + option.name;
    if (option.value != nullptr) head += std::string(" ") + option.value;
    // Two blanks must remain before the help column, so a head of up to 26 characters shares its
    // line with the help text. The head for "--max-pages-per-origin N" is exactly 26 long with its
    // two leading blanks and still fits; a longer one gets a line of its own.
    if (head.size() + 2 > kHelpColumn) {
      std::fprintf(out, "%s\n", head.c_str());
      head.clear();
    }
    // Pads the head to the help column. After a head printed alone this gives 28 blanks, so the
    // help starts one line lower in the same column. The check above also keeps resize from
    // cutting off a long head.
    head.resize(kHelpColumn, ' ');
    PrintWrapped(out, head, option.help, kHelpColumn);
  }
  std::fprintf(out, "\nSee qaddbook(1) for more.\n");
}

void PrintCommandList(std::FILE* out) {
  std::fprintf(out,
               "usage: qaddbook COMMAND [ARGS]\n"
               "       qaddbook help [COMMAND]\n"
               "       qaddbook COMMAND --help\n"
               "       qaddbook --version\n"
               "\ncommands:\n");
  for (const CommandInfo& command : CommandTable()) {
    // The field of 12 leaves two blanks after the ten letters of "unregister" or "preprocess". A
    // name of 12 letters or more would run into its summary.
    std::fprintf(out, "  %-12s%s\n", command.name, command.summary);
  }
  std::fprintf(out, "\nSee qaddbook(1) for more.\n");
}

int UsageError(const char* command, const std::string& problem) {
  std::fprintf(stderr, "qaddbook %s: %s\n", command, problem.c_str());
  // A command name that is not in the table gets the problem line alone, without a usage.
  if (const CommandInfo* info = FindCommandInfo(command)) PrintCommandUsage(stderr, *info);
  return 2;
}

ArgumentCheck CheckArguments(const CommandInfo& command, int argc, char** argv,
                             std::string& problem) {
  auto isHelp = [](const char* word) {
    return std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0;
  };
  // Only the first word can ask for help here. In "regex a --help" the second word is a text to
  // match, so the command runs.
  if (command.form == ArgumentForm::kOwn) {
    return argc > 0 && isHelp(argv[0]) ? ArgumentCheck::kHelp : ArgumentCheck::kRun;
  }
  // Words are judged from left to right and the first finding decides: "serve --help --bogus" is a
  // request for help, "serve --bogus --help" an error.
  for (int i = 0; i < argc; ++i) {
    const std::string word = argv[i];
    if (isHelp(argv[i])) return ArgumentCheck::kHelp;
    // From the first operand on nothing is checked, not even --help. In "suggest --entries
    // list.txt an" the loop passes --entries and stops at list.txt. A word with a single dash,
    // other than -h, also counts as an operand.
    if (command.form == ArgumentForm::kOptionsThenOperands &&
        (word == "--" || word.compare(0, 2, "--") != 0)) {
      break;
    }
    const OptionInfo* option = FindOption(command, word);
    if (option == nullptr) {
      // The wording follows the first character: "-x" given to serve is an unknown option, "x" an
      // unexpected argument. Printable keeps control bytes in the word from reaching the terminal.
      problem = (word.compare(0, 1, "-") == 0 ? "unknown option " : "unexpected argument ") +
                Printable(word);
      return ArgumentCheck::kError;
    }
    // The index moves only for an option that takes a value, and it skips that value unread. In
    // "serve --book --help" the last word is therefore the value of --book, not a request for
    // help.
    if (option->value != nullptr && ++i >= argc) {
      problem = Printable(word) + " needs a value (" + option->value + ")";
      return ArgumentCheck::kError;
    }
  }
  return ArgumentCheck::kRun;
}

}  // namespace qab
