// qvtool: inspects, dumps, checks and compacts datafiles from the command
// line. It reads datafiles only through read-only opens; compact writes a
// new file and nothing else.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"

#ifndef QV_VERSION
// Used when the build defines no QV_VERSION. A definition from the build must be a string literal
// too, because --version prints it through %s.
#define QV_VERSION "unknown"
#endif

namespace qvtool {

namespace {

// Doubles as the fallback of HelpText, and main compares against its content to recognise an
// unknown topic, so no command's help text may be identical to it.
const char kMainHelp[] =
    "usage: qvtool COMMAND [OPTIONS] ARGS...\n"
    "\n"
    "Inspects, dumps, checks and compacts datafiles. FILE is always opened\n"
    "read-only and never written.\n"
    "\n"
    "commands:\n"
    "  info FILE              structure, views with row counts, byte order, sizes\n"
    "  dump FILE [VIEW]       every row of every view (or of VIEW) as JSON Lines or TSV\n"
    "  check FILE             decodes every value; reports damage and where it is\n"
    "  compact FILE OUT       writes a copy without free space and verifies it\n"
    "  help [COMMAND]         this text, or that of COMMAND (also COMMAND --help)\n"
    "\n"
    "options:\n"
    "  --help, -h             the help text\n"
    "  --version              the version\n"
    "\n"
    "exit codes:\n"
    "  0  success (check: the file is sound)\n"
    "  1  damage found, or a compacted copy that does not read back alike\n"
    "  2  usage error: unknown command or option, wrong arguments, unknown VIEW\n"
    "  3  FILE cannot be opened, is locked by a writer, or holds no datafile\n"
    "  4  OUT exists (without --force) or cannot be written\n"
    "\n"
    "A progress line goes to standard error for files of 256 MB or more when\n"
    "standard error is a terminal.\n";

const char kInfoHelp[] =
    "usage: qvtool info FILE\n"
    "\n"
    "Prints one \"name: value\" line each: the file and its size, where the\n"
    "datafile starts (\"after N other bytes\" when it follows other data) and\n"
    "its size, bytes after it, the layout (current or old), the byte order,\n"
    "the bytes in use and free (free areas inside the datafile), the structure,\n"
    "and one line per top-level view:\n"
    "  view NAME: ROWS rows [PROPERTIES]\n"
    "\n"
    "exit codes: 0 ok, 1 damaged, 2 usage error, 3 cannot open / not a datafile\n";

const char kDumpHelp[] =
    "usage: qvtool dump [--format jsonl|tsv] [--bytes hex|base64] FILE [VIEW]\n"
    "\n"
    "Writes every row of every top-level view, or of VIEW (case ignored), to\n"
    "standard output.\n"
    "\n"
    "jsonl (the default, also \"json\"): one line per row,\n"
    "  {\"view\":NAME,\"row\":N,\"values\":{PROPERTY:VALUE,...}}\n"
    "  integers as numbers; floating point numbers in their shortest exact\n"
    "  form, NaN and infinities as the strings \"NaN\", \"Infinity\",\n"
    "  \"-Infinity\"; text as JSON strings, where a byte that is not part of\n"
    "  valid UTF-8 is written as \\udc80 to \\udcff (U+DC00 plus the byte);\n"
    "  bytes as a string of hex digits (or base64); subviews as arrays of\n"
    "  row objects.\n"
    "tsv: per view a header line \"view<TAB>row<TAB>PROPERTY...\", then one\n"
    "  line per row; text escapes \\\\, tab, newline and carriage return as\n"
    "  \\\\, \\t, \\n, \\r; a subview cell holds its rows as JSON.\n"
    "\n"
    "exit codes: 0 ok, 1 damage found, 2 usage error or unknown VIEW,\n"
    "3 cannot open / not a datafile, 4 the output cannot be written\n";

const char kCheckHelp[] =
    "usage: qvtool check [--quiet] FILE\n"
    "\n"
    "Decodes every value of every row of every view and subview. On a sound\n"
    "file prints \"FILE: ok: N views, M rows with those of subviews\" (nothing\n"
    "with --quiet) and exits 0. On damage it prints where it was found to\n"
    "standard error, as\n"
    "  qvtool: FILE: damaged: view PATH, property NAME, row N\n"
    "where PATH names a subview by its parents, e.g. people[3].phones, and\n"
    "exits 1. The file is opened read-only and never written.\n"
    "\n"
    "exit codes: 0 sound, 1 damaged, 2 usage error, 3 cannot open / not a datafile\n";

const char kCompactHelp[] =
    "usage: qvtool compact [--force] FILE OUT\n"
    "\n"
    "Writes a fresh copy of FILE to OUT, without free space, then reads the\n"
    "copy back and compares every view, row and value with FILE before the\n"
    "copy takes the name OUT. An existing OUT is replaced only with --force;\n"
    "OUT may not be FILE itself. FILE is never written; a damaged FILE is not\n"
    "copied.\n"
    "\n"
    "exit codes: 0 copied and verified, 1 FILE damaged or the copy differs,\n"
    "2 usage error, 3 cannot open / not a datafile, 4 OUT exists or cannot be\n"
    "written\n";

}  // namespace

// Tells a given flag from an absent one; ParseArgs stores flags with an empty value, so for them
// only the name carries information.
bool Parsed::Has(const std::string& name) const {
  for (const auto& option : options)
    if (option.first == name)
      return true;
  return false;
}

// Runs through the whole list without stopping, so the last of repeated options wins: --format tsv
// --format=jsonl yields jsonl. The fallback is returned only if the name never occurs; an option
// given as --format= yields an empty string.
std::string Parsed::Value(const std::string& name, const std::string& otherwise) const {
  std::string value = otherwise;
  for (const auto& option : options)
    if (option.first == name)
      value = option.second;
  return value;
}

// Sorts the words into operands, options and the help mark in one pass, so options may stand
// before, between or after operands. On false, parsed.error holds the message and parsed keeps
// what was collected up to the bad word. The number of operands and the values of options are not
// checked here.
bool ParseArgs(const Args& args, const std::vector<std::string>& flags,
               const std::vector<std::string>& valued, Parsed& parsed) {
  bool optionsEnd = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    // A lone "-" and an empty word are shorter than two characters and count as operands. After
    // "--" every word does, which lets a file name begin with a dash; a second "--" is then an
    // operand as well.
    if (optionsEnd || word.size() < 2 || word[0] != '-') {
      parsed.operands.push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnd = true;
      continue;
    }
    // Parsing goes on after a help word, so a bad option later on the line still makes the call
    // return false.
    if (IsHelp(word)) {
      parsed.help = true;
      continue;
    }
    size_t equals = word.find('=');
    // Without an equals sign, find gives npos and substr takes the whole word.
    std::string name = word.substr(0, equals);
    bool isFlag = false, isValued = false;
    for (const std::string& flag : flags)
      isFlag = isFlag || flag == name;
    for (const std::string& option : valued)
      isValued = isValued || option == name;
    // A flag matches only without a value; --force=1 falls through to the unknown option message.
    if (isFlag && equals == std::string::npos) {
      parsed.options.emplace_back(name, "");
    } else if (isValued && equals != std::string::npos) {
      // Splits at the first equals sign, so later ones stay part of the value.
      parsed.options.emplace_back(name, word.substr(equals + 1));
    } else if (isValued && i + 1 < args.size()) {
      // The pre-increment consumes the next word as the value, so the loop does not see it again,
      // even if it starts with a dash.
      parsed.options.emplace_back(name, args[++i]);
    } else if (isValued) {
      parsed.error = "option " + name + " needs a value";
      return false;
    } else {
      parsed.error = "unknown option \"" + word + "\"";
      return false;
    }
  }
  return true;
}

// Returns pointers to constant arrays, which callers must not free. Any name not listed, the empty
// one included, gets the main text; a new command needs a branch here or main will reject it as a
// help topic.
const char* HelpText(const std::string& command) {
  if (command == "info")
    return kInfoHelp;
  if (command == "dump")
    return kDumpHelp;
  if (command == "check")
    return kCheckHelp;
  if (command == "compact")
    return kCompactHelp;
  return kMainHelp;
}

int Fail(int code, const std::string& message) {
  // Pushes out buffered standard output first, so that rows already printed come before the
  // message when both streams go to the same place.
  std::fflush(stdout);
  std::fprintf(stderr, "qvtool: %s\n", message.c_str());
  // Handing the code back lets callers report and leave in one statement.
  return code;
}

// With command "dump" and message "M" the line reads: qvtool: dump: M (see qvtool dump --help). An
// empty command drops the prefix and points to the general help.
int UsageError(const std::string& command, const std::string& message) {
  std::string where = command.empty() ? "" : command + ": ";
  std::string hint = command.empty() ? "qvtool --help" : "qvtool " + command + " --help";
  return Fail(kExitUsage, where + message + " (see " + hint + ")");
}

int OpenError(const Datafile& file) {
  // Only kDamaged maps to the damage code; any other status counts as a file that cannot be
  // opened.
  int code = file.Status() == OpenStatus::kDamaged ? kExitDamaged : kExitCannotOpen;
  return Fail(code, file.Path() + ": " + StatusMessage(file.Status()));
}

bool IsHelp(const std::string& word) { return word == "--help" || word == "-h"; }

// Builds one level, such as people[3].phones from "people", 3 and "phones". Passing the result
// back in as parent names deeper subviews.
std::string SubviewPath(const std::string& parent, int row, const std::string& property) {
  return parent + "[" + std::to_string(row) + "]." + property;
}

}  // namespace qvtool

int main(int argc, char** argv) {
  using namespace qvtool;
  Args args(argv + 1, argv + argc);
  if (args.empty())
    return UsageError("", "no command given");
  std::string command = args[0];
  // The command word is removed, so the Run functions receive only their own options and operands.
  args.erase(args.begin());
  if (IsHelp(command) || command == "help") {
    if (command == "help" && args.size() > 1)
      return UsageError("help", "expects at most one COMMAND");
    // Only the word help takes a topic; after --help or -h further words are ignored and the main
    // text is printed.
    std::string topic = command == "help" && !args.empty() ? args[0] : "";
    // HelpText signals an unknown name only by falling back to the main text, hence the comparison
    // of contents.
    if (!topic.empty() && std::strcmp(HelpText(topic), HelpText("")) == 0)
      return UsageError("", "unknown command \"" + topic + "\"");
    std::fputs(HelpText(topic), stdout);
    return kExitOk;
  }
  if (command == "--version") {
    std::printf("qvtool %s\n", QV_VERSION);
    return kExitOk;
  }
  // Exceptions derived from std::exception that escape a command end here as a message and the
  // damage exit code, instead of terminating the process.
  try {
    if (command == "info")
      return RunInfo(args);
    if (command == "dump")
      return RunDump(args);
    if (command == "check")
      return RunCheck(args);
    if (command == "compact")
      return RunCompact(args);
  } catch (const std::exception& error) {
    return Fail(kExitDamaged, std::string("stopped: ") + error.what());
  }
  // Reached only when no name matched, since each matching branch above returns.
  return UsageError("", "unknown command \"" + command + "\"");
}
