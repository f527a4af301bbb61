// The build's document generator: writes the manual page source and the bash completion from the
// command table of the qaddbook executable, so that neither drifts from what the program takes.
//
//   qaddbook-docgen man TEMPLATE OUT   the template with its markers replaced (scdoc source)
//   qaddbook-docgen completion OUT     the bash completion
//
// Markers, each alone on a line of the template: "%%synopsis%%" (every command's forms) and
// "%%command NAME%%" (the command's forms, its summary and its options). Every command of the
// table must have its marker, and every marker must name a command.
#include <cctype>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

#include "host/CommandTable.h"

namespace {

using qab::CommandInfo;
using qab::CommandTable;
using qab::OptionInfo;

// Text for scdoc: its formatting characters taken literally.
std::string Scdoc(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '*' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// A form as it stands in the synopsis: the command's name in bold.
std::string Form(const char* form) {
  std::string text = form;
  const size_t space = text.find(' ');
  const std::string name = text.substr(0, space);
  const std::string rest = space == std::string::npos ? "" : text.substr(space);
  return "*qaddbook " + Scdoc(name) + "*" + Scdoc(rest);
}

void WriteCommand(std::ostream& out, const CommandInfo& command) {
  out << "## " << command.name << "\n\n";
  for (const char* form : command.synopsis) out << Form(form) << "\n\n";
  std::string summary = command.summary;
  summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
  out << Scdoc(summary) << ".\n\n";
  for (const OptionInfo& option : command.options) {
    out << "*" << Scdoc(option.name) << "*";
    if (option.value != nullptr) out << " _" << Scdoc(option.value) << "_";
    std::string help = option.help;
    help[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(help[0])));
    out << "\n\t" << Scdoc(help) << ".\n\n";
  }
}

int Man(const char* templatePath, const char* outPath) {
  std::ifstream in(templatePath);
  if (!in) {
    std::cerr << "qaddbook-docgen: cannot read " << templatePath << "\n";
    return 1;
  }
  std::ostringstream out;
  std::set<std::string> done;
  std::string line;
  while (std::getline(in, line)) {
    if (line == "%%synopsis%%") {
      for (const CommandInfo& command : CommandTable()) {
        for (const char* form : command.synopsis) out << Form(form) << "\n\n";
      }
      out << "*qaddbook* *--help*|*-h*\n\n*qaddbook* *--version*\n\n";
    } else if (line.compare(0, 10, "%%command ") == 0 && line.size() > 12 &&
               line.compare(line.size() - 2, 2, "%%") == 0) {
      const std::string name = line.substr(10, line.size() - 12);
      const CommandInfo* command = qab::FindCommandInfo(name);
      if (command == nullptr || !done.insert(name).second) {
        std::cerr << "qaddbook-docgen: " << templatePath << ": marker of an unknown or repeated "
                  << "command " << name << "\n";
        return 1;
      }
      WriteCommand(out, *command);
    } else {
      out << line << "\n";
    }
  }
  for (const CommandInfo& command : CommandTable()) {
    if (done.count(command.name) == 0) {
      std::cerr << "qaddbook-docgen: " << templatePath << ": no %%command " << command.name
                << "%% marker\n";
      return 1;
    }
  }
  std::ofstream file(outPath, std::ios::binary);
  file << out.str();
  return file.good() ? 0 : 1;
}

// A value the shell completes with file names.
bool IsFileValue(const char* value) {
  const std::string text = value;
  return text == "F" || text.find("FILE") != std::string::npos;
}

int Completion(const char* outPath) {
  std::ostringstream out;
  out << "# bash completion for qaddbook, written by the build from the program's command "
         "table.\n"
         "_qaddbook() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
         "  local commands='";
  std::string names;
  for (const CommandInfo& command : CommandTable())
    names += std::string(names.empty() ? "" : " ") + command.name;
  out << names << "'\n"
      << "  COMPREPLY=()\n"
         "  if [[ $COMP_CWORD -eq 1 ]]; then\n"
         "    COMPREPLY=($(compgen -W \"$commands --help -h --version\" -- \"$cur\"))\n"
         "    return\n"
         "  fi\n"
         "  local options='' files='' values='' words=''\n"
         "  case ${COMP_WORDS[1]} in\n";
  for (const CommandInfo& command : CommandTable()) {
    std::string options, files, values;
    for (const OptionInfo& option : command.options) {
      options += std::string(options.empty() ? "" : " ") + option.name;
      if (option.value == nullptr) continue;
      std::string& list = IsFileValue(option.value) ? files : values;
      list += std::string(list.empty() ? "" : " ") + option.name;
    }
    std::string words = command.words != nullptr ? command.words : "";
    if (std::string(command.name) == "help") words = names;
    out << "    " << command.name << ") options='" << options << " --help' files='" << files
        << "' values='" << values << "' words='" << words << "' ;;\n";
  }
  out << "    *) return ;;\n"
         "  esac\n"
         "  local w\n"
         "  for w in $files; do\n"
         "    if [[ $prev == \"$w\" ]]; then COMPREPLY=($(compgen -f -- \"$cur\")); return; fi\n"
         "  done\n"
         "  for w in $values; do\n"
         "    if [[ $prev == \"$w\" ]]; then return; fi\n"
         "  done\n"
         "  if [[ $cur == -* || $cur == /* && -n $words && $COMP_CWORD -gt 3 ]]; then\n"
         "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
         "  elif [[ -n $words && $COMP_CWORD -eq 2 ]]; then\n"
         "    COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
         "  else\n"
         "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         "  fi\n"
         "}\n"
         "complete -o filenames -F _qaddbook qaddbook\n";
  std::ofstream file(outPath, std::ios::binary);
  file << out.str();
  return file.good() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "man" && argc == 4) return Man(argv[2], argv[3]);
  if (mode == "completion" && argc == 3) return Completion(argv[2]);
  std::cerr << "usage: qaddbook-docgen man TEMPLATE OUT | completion OUT\n";
  return 2;
}
