// The Tcl command reference in doc/ keeps in step with the package: every
// command of the dispatcher table and every name of the subcommand and
// option tables in tcl/*.cpp has its place in doc/tcl-reference.md.
#include <dirent.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> TclSources() {
  std::vector<std::string> files;
  std::string dir = std::string(QV_SOURCE_DIR) + "/tcl";
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr)
    return files;
  while (dirent* entry = readdir(listing)) {
    std::string name = entry->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".cpp") == 0)
      files.push_back(dir + "/" + name);
  }
  closedir(listing);
  return files;
}

struct Table {
  std::string name;  // kFileOptions
  std::vector<std::string> entries;
};

// Every "const char* const kName[] = {...};" of the sources.
std::vector<Table> NameTables() {
  std::vector<Table> tables;
  const std::regex table(R"(const\s+char\s*\*\s*const\s+(k\w+)\[\]\s*=\s*\{([^}]*)\})");
  const std::regex word("\"([^\"]*)\"");
  for (const std::string& file : TclSources()) {
    std::string text = ReadText(file);
    for (std::sregex_iterator it(text.begin(), text.end(), table), end; it != end; ++it) {
      Table found{(*it)[1], {}};
      std::string body = (*it)[2];
      for (std::sregex_iterator w(body.begin(), body.end(), word); w != end; ++w)
        found.entries.push_back((*w)[1]);
      tables.push_back(found);
    }
  }
  return tables;
}

// The qv:: commands of the dispatcher table that have a body: entries
// {"name", min, max, "usage", true}.
std::vector<std::string> Commands() {
  std::vector<std::string> names;
  std::string text = ReadText(std::string(QV_SOURCE_DIR) + "/tcl/qvtcl.cpp");
  const std::regex row(R"re(\{"(\w+)",\s*-?\d+,\s*-?\d+,\s*"[^"]*",\s*(true|false)\})re");
  for (std::sregex_iterator it(text.begin(), text.end(), row), end; it != end; ++it)
    if ((*it)[2] == "true")
      names.push_back((*it)[1]);
  return names;
}

std::string Reference() { return ReadText(std::string(QV_SOURCE_DIR) + "/doc/tcl-reference.md"); }

bool HasHeading(const std::string& doc, const std::string& heading) {
  return doc.find("\n" + heading + "\n") != std::string::npos;
}

TEST(TclReference, TablesAreFound) {
  std::vector<Table> tables = NameTables();
  std::set<std::string> names;
  for (const Table& table : tables)
    names.insert(table.name);
  for (const char* expected : {"kFileOptions", "kOpenOptions", "kRowOptions", "kCursorOptions",
                               "kViewOptions", "kGetOptions"})
    EXPECT_EQ(names.count(expected), 1u) << expected;
  EXPECT_GE(Commands().size(), 7u);
}

TEST(TclReference, EveryCommandHasASection) {
  std::string doc = Reference();
  ASSERT_FALSE(doc.empty());
  for (const std::string& command : Commands())
    EXPECT_TRUE(HasHeading(doc, "## qv::" + command)) << "qv::" << command;
}

// The entries of k<Command>Options are subcommands of qv::<command>, each
// with a heading "### qv::<command> <entry>"; options (entries that start
// with '-') appear in backquotes, with a heading of their own or in a table.
TEST(TclReference, EverySubcommandAndOptionIsDocumented) {
  std::string doc = Reference();
  std::vector<std::string> commands = Commands();
  for (const Table& table : NameTables()) {
    const std::string suffix = "Options";
    ASSERT_GT(table.name.size(), 1 + suffix.size()) << table.name;
    ASSERT_EQ(table.name.compare(table.name.size() - suffix.size(), suffix.size(), suffix), 0)
        << "a name table not named k<Command>Options: " << table.name;
    std::string command = table.name.substr(1, table.name.size() - 1 - suffix.size());
    for (char& c : command)
      c = (char)tolower((unsigned char)c);
    for (const std::string& entry : table.entries) {
      if (entry[0] == '-') {
        EXPECT_NE(doc.find("`" + entry + "`"), std::string::npos) << table.name << ": " << entry;
        continue;
      }
      EXPECT_TRUE(HasHeading(doc, "### qv::" + command + " " + entry))
          << table.name << ": qv::" << command << " " << entry;
    }
  }
}

}  // namespace
