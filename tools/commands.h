// The subcommands of qvtool, their exit codes and the messages they share.
#ifndef QVTOOL_COMMANDS_H
#define QVTOOL_COMMANDS_H

#include <string>
#include <vector>

#include "datafile.h"

namespace qvtool {

// Exit codes, as --help lists them.
enum ExitCode {
  kExitOk = 0,
  kExitDamaged = 1,    // damage found, or a copy that does not read back alike
  kExitUsage = 2,      // wrong arguments
  kExitCannotOpen = 3, // a file that cannot be opened or holds no datafile
  kExitCannotWrite = 4 // the output exists (without --force) or cannot be written
};

using Args = std::vector<std::string>;

// The arguments of one subcommand: its operands, and its options with their
// values ("" for flags). "--" ends the options; "--name=value" and
// "--name value" are the same.
struct Parsed {
  std::vector<std::string> operands;
  std::vector<std::pair<std::string, std::string>> options;
  bool help = false;
  std::string error;

  bool Has(const std::string& name) const;
  std::string Value(const std::string& name, const std::string& otherwise) const;
};

// False, with parsed.error set, for an option that is neither one of flags
// nor one of valued, or a valued option without its value.
bool ParseArgs(const Args& args, const std::vector<std::string>& flags,
               const std::vector<std::string>& valued, Parsed& parsed);

// Each takes the arguments after its own name.
int RunInfo(const Args& args);
int RunDump(const Args& args);
int RunCheck(const Args& args);
int RunCompact(const Args& args);

// The help text of a subcommand, or of the whole tool for "".
const char* HelpText(const std::string& command);

// "qvtool: " and the message on standard error; returns code.
int Fail(int code, const std::string& message);
// A usage error of command: the message and a hint at its --help.
int UsageError(const std::string& command, const std::string& message);
// The file could not be opened as a datafile: kExitCannotOpen, or
// kExitDamaged for a datafile whose marks or structure are damaged.
int OpenError(const Datafile& file);
// Whether word asks for help.
bool IsHelp(const std::string& word);

// Where a walk is in a view, as "people[3].pets": the path of a subview is
// its parent's path, the row and the property.
std::string SubviewPath(const std::string& parent, int row, const std::string& property);

}  // namespace qvtool

#endif
