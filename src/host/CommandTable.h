// The commands of the qaddbook executable and their options: the one table from which the usage
// texts are printed, the dispatcher checks each command's options, and the build writes the
// manual page's option lists and the bash completion. An option a command's parser takes must
// stand here: the dispatcher refuses every other before the command runs.
//
// This file and CommandTable.cpp use the standard library only, so that the build's document
// generator compiles them on their own.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace qab {

struct OptionInfo {
  const char* name;   // "--book"
  const char* value;  // the value's name ("FILE"), nullptr for an option without a value
  const char* help;   // one sentence, without its full stop
};

// How the words after a command's name are read.
enum class ArgumentForm {
  kOptions,              // options only: every word is an option or an option's value
  kOptionsThenOperands,  // options first; "--" or the first word not starting with "--" ends them
  kOwn,                  // the command reads its words itself (only a first --help or -h is help)
};

struct CommandInfo {
  const char* name;
  const char* summary;                // one line for the command list, without its full stop
  std::vector<const char*> synopsis;  // each form after "qaddbook "
  ArgumentForm form;
  std::vector<OptionInfo> options;
  // The words the first operand takes, separated by spaces (for the completion); nullptr when any.
  const char* words = nullptr;
};

// Every command, in the order they are listed.
// Outside text made safe for one line of a message: printable ASCII as it is, every other byte
// (and the backslash) as \xNN.
std::string Printable(const std::string& text);

const std::vector<CommandInfo>& CommandTable();

// The command of that name, or nullptr.
const CommandInfo* FindCommandInfo(const std::string& name);

// The option of that name of command, or nullptr.
const OptionInfo* FindOption(const CommandInfo& command, const std::string& name);

// "usage: qaddbook NAME ..." with one line per form.
void PrintCommandUsage(std::FILE* out, const CommandInfo& command);

// The usage, the summary and the options with their help, as `qaddbook NAME --help` prints them.
void PrintCommandHelp(std::FILE* out, const CommandInfo& command);

// The commands with one line each, as `qaddbook --help` prints them.
void PrintCommandList(std::FILE* out);

// A usage error of a command: "qaddbook NAME: PROBLEM" and the command's usage on stderr. Returns
// 2, the exit code of a usage error.
int UsageError(const char* command, const std::string& problem);

// What the words after a command's name ask for, judged by the command's table entry alone.
enum class ArgumentCheck {
  kRun,    // nothing wrong that the table can tell: the command runs
  kHelp,   // --help (or -h) in an option's place
  kError,  // an unknown option, or an option without its value; problem tells which
};
ArgumentCheck CheckArguments(const CommandInfo& command, int argc, char** argv,
                             std::string& problem);

}  // namespace qab
