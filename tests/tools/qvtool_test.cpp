// qvtool run as a program on datafiles written here with the engine: the
// output of info, dump and check, compact round trips, damaged files, a
// datafile after other bytes, and the exit codes of every kind of error.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "qv.h"

namespace {

// What one run of the tool left behind. A code of 127 normally means that the child could not
// redirect its output or start the program.
struct Result {
  int code;  // the exit status, or 128 + the signal that ended the tool
  std::string out;
  std::string err;
};

// A missing file gives an empty string, so a test that must tell the two apart uses stat.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), (std::streamsize)bytes.size());
}

// Made on the first call and then kept for the whole process. The process id in the name keeps
// test programs that run at the same time out of each other's files.
std::string WorkDir() {
  static std::string dir;
  if (dir.empty()) {
    dir = ::testing::TempDir() + "qvtool_" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
  }
  return dir;
}

// A fresh path in the work folder, named after the running test.
std::string TempPath(const std::string& name) {
  // There is test info only while a test runs, SetUp included, so this must not be called from a
  // static initializer. Slashes occur in the names of parameterized tests and would otherwise name
  // subfolders.
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string file = std::string(info->name()) + "_" + name;
  for (char& c : file)
    if (c == '/')
      c = '_';
  std::string path = WorkDir() + "/" + file;
  std::remove(path.c_str());
  return path;
}

// Runs qvtool with args through fork and exec, its output in files.
Result RunTool(const std::vector<std::string>& args) {
  // Every run uses the same two files, so runs must follow one another. The child truncates them
  // on opening, and the contents are copied into the Result before the next run can replace them.
  std::string outPath = WorkDir() + "/stdout", errPath = WorkDir() + "/stderr";
  pid_t pid = fork();
  if (pid == 0) {
    // The redirection is done before exec because the new program inherits the open descriptors.
    // Failures leave through _exit, so the child does not flush buffers copied from the test
    // program or run its exit handlers.
    if (!freopen(outPath.c_str(), "wb", stdout) || !freopen(errPath.c_str(), "wb", stderr))
      _exit(127);
    std::vector<char*> argv;
    argv.push_back((char*)QVTOOL_PATH);
    for (const std::string& arg : args)
      argv.push_back((char*)arg.c_str());
    // execv finds the end of the arguments by this null pointer. The other pointers refer to the
    // strings in args, which outlive the call.
    argv.push_back(nullptr);
    execv(QVTOOL_PATH, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Result result;
  // A crash must not look like an exit code of the tool: a segmentation fault, signal 11, becomes
  // 139.
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  return result;
}

// Each name has to match a column in the structures that WriteSample asks for.
const c7_StringProp pName("name"), pKind("kind"), pNumber("number"), pText("s");
const c7_IntProp pAge("age"), pInt("i");
const c7_LongProp pLong("l");
const c7_FloatProp pFloat("f");
const c7_DoubleProp pDouble("d");
const c7_BytesProp pBytes("b");
const c7_ViewProp pPhones("phones");

// people[name:S,age:I,phones[kind:S,number:S]] with two people, and
// m[i:I,l:L,f:F,d:D,s:S,b:B] with the values below.
void WriteSample(const std::string& path) {
  c7_Storage storage(path.c_str(), 1);
  c7_View people = storage.GetAs("people[name:S,age:I,phones[kind:S,number:S]]");
  c7_Row ann;
  // One value that needs each kind of treatment: quotes, a newline, a tab, a valid two-byte UTF-8
  // character and a lone 0xff, which is not valid UTF-8.
  pName(ann) = "Ann \"A\" Lee\nline2\ttab \xc3\xa9 \xff";
  pAge(ann) = 41;
  people.Add(ann);
  // The phones are added through the row already stored in people, so Ann has to be added first.
  // Bob gets none, which puts an empty subview into the dump.
  c7_View phones = pPhones(people[0]);
  c7_Row home;
  pKind(home) = "home";
  pNumber(home) = "555-0100";
  phones.Add(home);
  // The same row object is changed and added again. The first phone keeps its values, as Add
  // stores a copy of them.
  pKind(home) = "work";
  pNumber(home) = "555-0199";
  phones.Add(home);
  c7_Row bob;
  pName(bob) = "Bob";
  pAge(bob) = -7;
  people.Add(bob);

  c7_View m = storage.GetAs("m[i:I,l:L,f:F,d:D,s:S,b:B]");
  struct Values {
    int32_t i;
    int64_t l;
    double f;
    double d;
    const char* s;
    const char* b;
    int bytes;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Values at the edges of their types: the largest 32-bit and the smallest 64-bit integer, 0.1 in
  // both float widths, NaN, both infinities, negative zero and the smallest positive double. The
  // strings include control characters, the euro sign and two bytes that are not valid UTF-8.
  const Values rows[] = {
      {2147483647, INT64_MIN, 0.1, 0.1, "", "\0\x01\xff", 3},
      {-1, 1, 1e30, 1e300, "\x7f\x01", "", 0},
      {0, 0, std::nan(""), std::nan(""), "\xe2\x82\xac", "z", 1},
      {0, 0, inf, -inf, "\xc0\xaf", "\0\0", 2},
      {0, 0, -0.0, 5e-324, "\\", "", 0},
  };
  for (const Values& v : rows) {
    c7_Row row;
    pInt(row) = v.i;
    pLong(row) = v.l;
    pFloat(row) = v.f;
    pDouble(row) = v.d;
    pText(row) = v.s;
    // The length is given explicitly, because some of the values contain zeros or begin with one.
    pBytes(row) = c7_Bytes(v.b, v.bytes);
    m.Add(row);
  }
  // The storage closes when this function returns, and that releases its lock on the file. While
  // it is open for writing, the tool would refuse the file.
  ASSERT_TRUE(storage.Commit());
}

const char kSampleDump[] =
    "{\"view\":\"people\",\"row\":0,\"values\":{\"name\":\"Ann \\\"A\\\" Lee\\nline2\\ttab "
    "\xc3\xa9 \\udcff\",\"age\":41,\"phones\":[{\"kind\":\"home\",\"number\":\"555-0100\"},"
    "{\"kind\":\"work\",\"number\":\"555-0199\"}]}}\n"
    "{\"view\":\"people\",\"row\":1,\"values\":{\"name\":\"Bob\",\"age\":-7,\"phones\":[]}}\n"
    "{\"view\":\"m\",\"row\":0,\"values\":{\"i\":2147483647,\"l\":-9223372036854775808,"
    "\"f\":0.1,\"d\":0.1,\"s\":\"\",\"b\":\"0001ff\"}}\n"
    "{\"view\":\"m\",\"row\":1,\"values\":{\"i\":-1,\"l\":1,\"f\":1e+30,\"d\":1e+300,"
    "\"s\":\"\\u007f\\u0001\",\"b\":\"\"}}\n"
    "{\"view\":\"m\",\"row\":2,\"values\":{\"i\":0,\"l\":0,\"f\":\"NaN\",\"d\":\"NaN\","
    "\"s\":\"\xe2\x82\xac\",\"b\":\"7a\"}}\n"
    "{\"view\":\"m\",\"row\":3,\"values\":{\"i\":0,\"l\":0,\"f\":\"Infinity\",\"d\":\"-Infinity\","
    "\"s\":\"\\udcc0\\udcaf\",\"b\":\"0000\"}}\n"
    "{\"view\":\"m\",\"row\":4,\"values\":{\"i\":0,\"l\":0,\"f\":-0,\"d\":5e-324,"
    "\"s\":\"\\\\\",\"b\":\"\"}}\n";

class QvtoolTest : public ::testing::Test {
 protected:
  // Each test gets its own new sample, so a test may change it without affecting the others.
  void SetUp() override {
    sample = TempPath("sample.dat");
    WriteSample(sample);
  }
  std::string sample;
};

TEST_F(QvtoolTest, DumpWritesEveryRowAsJsonLines) {
  Result r = RunTool({"dump", sample});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, kSampleDump);
  EXPECT_EQ(r.err, "");
}

TEST_F(QvtoolTest, DumpOfOneViewIgnoresCase) {
  Result r = RunTool({"dump", sample, "PEOPLE"});
  EXPECT_EQ(r.code, 0) << r.err;
  std::string people(kSampleDump);
  // The rows of people come first in the full dump, so the expected text is everything before the
  // first row of m. The rows carry the stored name of the view, not the spelling on the command
  // line.
  EXPECT_EQ(r.out, people.substr(0, people.find("{\"view\":\"m\"")));
}

TEST_F(QvtoolTest, DumpBytesAsBase64) {
  Result r = RunTool({"dump", "--bytes=base64", sample, "m"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The three sample values cover each padding: three bytes 00 01 ff need none, the one byte of
  // "z" needs two signs, and two zero bytes need one. The option is joined to its value by an
  // equals sign here; the next test passes the value as a separate argument.
  EXPECT_NE(r.out.find("\"b\":\"AAH/\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"b\":\"eg==\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"b\":\"AAA=\""), std::string::npos) << r.out;
}

TEST_F(QvtoolTest, DumpAsTsv) {
  Result r = RunTool({"dump", "--format", "tsv", sample});
  EXPECT_EQ(r.code, 0) << r.err;
  // Only tab, newline and backslash are escaped, as they would break the table; quotes and invalid
  // UTF-8 pass through unchanged. Each view starts with its own header line, and a subview is
  // written as JSON within one cell. An empty string and empty bytes both give an empty cell.
  EXPECT_EQ(r.out,
            "view\trow\tname\tage\tphones\n"
            "people\t0\tAnn \"A\" Lee\\nline2\\ttab \xc3\xa9 \xff\t41\t"
            "[{\"kind\":\"home\",\"number\":\"555-0100\"},{\"kind\":\"work\",\"number\":"
            "\"555-0199\"}]\n"
            "people\t1\tBob\t-7\t[]\n"
            "view\trow\ti\tl\tf\td\ts\tb\n"
            "m\t0\t2147483647\t-9223372036854775808\t0.1\t0.1\t\t0001ff\n"
            "m\t1\t-1\t1\t1e+30\t1e+300\t\x7f\x01\t\n"
            "m\t2\t0\t0\tNaN\tNaN\t\xe2\x82\xac\t7a\n"
            "m\t3\t0\t0\tInfinity\t-Infinity\t\xc0\xaf\t0000\n"
            "m\t4\t0\t0\t-0\t5e-324\t\\\\\t\n");
}

TEST_F(QvtoolTest, InfoDescribesTheFile) {
  Result r = RunTool({"info", sample});
  EXPECT_EQ(r.code, 0) << r.err;
  long size = (long)ReadFile(sample).size();
  // The datafile starts at byte 0, so both sizes are the same. The byte order line holds when the
  // tests run on a little-endian machine. Output between this part and the structure is not
  // compared.
  std::string expected = "file: " + sample + "\nfile size: " + std::to_string(size) +
                         " bytes\ndatafile: at byte 0\ndatafile size: " + std::to_string(size) +
                         " bytes\nlayout: current\nbyte order: little-endian (this machine's)\n";
  EXPECT_EQ(r.out.substr(0, expected.size()), expected);
  EXPECT_NE(r.out.find("\nstructure: people[name:S,age:I,phones[kind:S,number:S]],"
                       "m[i:I,l:L,f:F,d:D,s:S,b:B]\nviews: 2\n"
                       "view people: 2 rows [name:S,age:I,phones[kind:S,number:S]]\n"
                       "view m: 5 rows [i:I,l:L,f:F,d:D,s:S,b:B]\n"),
            std::string::npos)
      << r.out;
}

TEST_F(QvtoolTest, CheckPassesASoundFileAndNeverWritesIt) {
  std::string before = ReadFile(sample);
  Result r = RunTool({"check", sample});
  EXPECT_EQ(r.code, 0) << r.err;
  // The nine rows are 2 people, 2 phones of Ann and 5 rows of m. The two views are the top-level
  // ones only; phones is not counted.
  EXPECT_EQ(r.out, sample + ": ok: 2 views, 9 rows with those of subviews\n");
  EXPECT_EQ(RunTool({"check", "--quiet", sample}).out, "");
  EXPECT_EQ(ReadFile(sample), before);
}

// A datafile appended to other bytes is found through its end marks.
TEST_F(QvtoolTest, DatafileAfterOtherBytes) {
  std::string shifted = TempPath("shifted.dat");
  // The leading line is 37 bytes long, which is the offset that info must report. Being odd, it
  // also places the datafile at an unaligned position.
  WriteFile(shifted, std::string("#!leading bytes that are no datafile\n") + ReadFile(sample));
  Result info = RunTool({"info", shifted});
  EXPECT_EQ(info.code, 0) << info.err;
  EXPECT_NE(info.out.find("\ndatafile: at byte 37, after 37 other bytes\n"), std::string::npos)
      << info.out;
  Result dump = RunTool({"dump", shifted});
  EXPECT_EQ(dump.code, 0) << dump.err;
  EXPECT_EQ(dump.out, kSampleDump);
  EXPECT_EQ(RunTool({"check", shifted}).code, 0);
  std::string copy = TempPath("copy.dat");
  EXPECT_EQ(RunTool({"compact", shifted, copy}).code, 0);
  // The same dump from the copy shows that compact took its data from byte 37 onward, in the way
  // that dump did.
  EXPECT_EQ(RunTool({"dump", copy}).out, kSampleDump);
}

TEST_F(QvtoolTest, CompactDropsFreeSpaceAndVerifies) {
  {
    // The block closes the storage before the tool runs; an open writer would make info stop with
    // exit code 3.
    c7_Storage storage(sample.c_str(), 1);
    c7_View m = storage.View("m");
    for (int round = 0; round < 5; ++round) {
      for (int i = 0; i < 200; ++i) {
        c7_Row row;
        pText(row) = std::string(40 + round, 'x').c_str();
        m.Add(row);
      }
      ASSERT_TRUE(storage.Commit());
      // Removes the 200 new rows and keeps the first five, which are those of the sample. The
      // contents end up as they began, so the dump can still be compared with kSampleDump, while
      // the repeated commits leave unused space in the file.
      m.RemoveAt(5, m.GetSize() - 5);
      ASSERT_TRUE(storage.Commit());
    }
  }
  Result info = RunTool({"info", sample});
  ASSERT_EQ(info.code, 0) << info.err;
  // The phrase must be absent: without any free space in the input, the size comparison below
  // would prove nothing.
  EXPECT_EQ(info.out.find("bytes free: 0 in 0 areas"), std::string::npos) << info.out;

  std::string copy = TempPath("copy.dat");
  std::string before = ReadFile(sample);
  Result r = RunTool({"compact", sample, copy});
  EXPECT_EQ(r.code, 0) << r.err;
  long copySize = (long)ReadFile(copy).size();
  EXPECT_EQ(r.out, sample + ": " + std::to_string(before.size()) + " bytes, copied to " + copy +
                       ": " + std::to_string(copySize) + " bytes, verified\n");
  EXPECT_LT(copySize, (long)before.size());
  EXPECT_EQ(ReadFile(sample), before);
  EXPECT_EQ(RunTool({"dump", copy}).out, kSampleDump);
  // The bytes in use must equal the size of the whole copy, so every byte of the new file belongs
  // to the current data.
  Result copyInfo = RunTool({"info", copy});
  EXPECT_NE(copyInfo.out.find("\nbytes in use: " + std::to_string(copySize) +
                              "\nbytes free: 0 in 0 areas\n"),
            std::string::npos)
      << copyInfo.out;

  // The output is replaced only with --force.
  Result again = RunTool({"compact", sample, copy});
  EXPECT_EQ(again.code, 4);
  EXPECT_EQ(again.err, "qvtool: " + copy + ": file exists (--force replaces it)\n");
  // The copy is overwritten with text first, so a good dump afterwards proves that --force really
  // wrote the file and did not just leave the earlier copy in place.
  WriteFile(copy, "old contents");
  EXPECT_EQ(RunTool({"compact", "--force", sample, copy}).code, 0);
  EXPECT_EQ(RunTool({"dump", copy}).out, kSampleDump);
}

TEST_F(QvtoolTest, CompactRefusesItsOwnInput) {
  std::string before = ReadFile(sample);
  // With --force given, the existing output is no longer a reason to stop. The refusal is
  // therefore a usage error, code 2, and not the 4 for an output that exists.
  Result r = RunTool({"compact", "--force", sample, sample});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(ReadFile(sample), before);
}

TEST_F(QvtoolTest, AWriterLockIsReported) {
  // The writer has to stay open until the tool has ended, since its lock is what the child process
  // runs into.
  c7_Storage writer(sample.c_str(), 1);
  ASSERT_TRUE(writer.Strategy().IsValid());
  Result r = RunTool({"info", sample});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "qvtool: " + sample + ": file is locked by another storage\n");
}

// Every 4-byte word of the file overwritten, and the file cut at many
// lengths: check answers 0 (the damage hit only values), 1 with the place,
// or 3 (no datafile left), and never crashes; dump and info never crash.
TEST_F(QvtoolTest, DamagedFilesAreReportedWithAPlace) {
  const std::string good = ReadFile(sample);
  std::string damaged = TempPath("damaged.dat");
  int withPlace = 0, withRow = 0;
  for (size_t at = 0; at + 4 <= good.size(); at += 4) {
    std::string bytes = good;
    bytes.replace(at, 4, "\xff\xff\x7f\x7f");
    WriteFile(damaged, bytes);
    Result r = RunTool({"check", damaged});
    // The set of accepted codes also rules out crashes and failed starts, which RunTool reports as
    // 127 or more.
    ASSERT_TRUE(r.code == 0 || r.code == 1 || r.code == 3) << at << ": " << r.code << r.err;
    if (r.code == 1) {
      // Searching backwards from position 0 can only match at the start, so this tests for a
      // prefix.
      EXPECT_EQ(r.err.rfind("qvtool: " + damaged + ": damaged", 0), 0u) << r.err;
      withPlace += r.err.find(": damaged: view ") != std::string::npos;
      withRow += r.err.find(", property ") != std::string::npos &&
                 r.err.find(", row ") != std::string::npos;
    }
    EXPECT_EQ(ReadFile(damaged), bytes);
    for (const char* command : {"dump", "info"}) {
      int code = RunTool({command, damaged}).code;
      EXPECT_TRUE(code == 0 || code == 1 || code == 3) << command << " at " << at << ": " << code;
    }
  }
  // A single damaged file may be reported without a place, so the loop only counts. At least one
  // report must name a view, and at least one must name both a property and a row.
  EXPECT_GT(withPlace, 0);
  EXPECT_GT(withRow, 0);
  for (size_t length = 0; length < good.size(); length += 5) {
    WriteFile(damaged, good.substr(0, length));
    Result r = RunTool({"check", damaged});
    // The lengths go up in steps of 5. At 0 and 5 bytes the 8-byte header is incomplete and the
    // file does not count as a datafile, code 3. From 10 on the header is whole but the end is
    // missing, so it counts as damaged, code 1.
    EXPECT_EQ(r.code, length == 0 || length < 8 ? 3 : 1) << length << ": " << r.err;
  }
}

TEST_F(QvtoolTest, CompactRefusesADamagedFile) {
  std::string good = ReadFile(sample);
  std::string damaged = TempPath("damaged.dat");
  // Cutting three bytes leaves the last end mark incomplete, while the header stays intact. That
  // makes the file damaged and not unrecognized.
  WriteFile(damaged, good.substr(0, good.size() - 3));
  std::string copy = TempPath("copy.dat");
  EXPECT_EQ(RunTool({"compact", damaged, copy}).code, 1);
  struct stat info;
  // The refusal must come without leaving an output file behind, not even a partial one.
  EXPECT_NE(stat(copy.c_str(), &info), 0);
}

// One command line with its expected outcome. Words in capitals such as SAMPLE or NONE stand for
// paths that are known only at run time, and the loop below fills them in.
struct ErrorCase {
  std::vector<std::string> args;
  int code;
  const char* err;  // the whole of standard error; FILE stands for the path
};

TEST_F(QvtoolTest, ErrorsHaveTheirExitCodes) {
  std::string none = TempPath("none.dat");
  std::string text = TempPath("text.dat");
  WriteFile(text, "just some text, and no datafile in it");
  std::string empty = TempPath("empty.dat");
  WriteFile(empty, "");
  const ErrorCase cases[] = {
      {{}, 2, "qvtool: no command given (see qvtool --help)\n"},
      {{"frob"}, 2, "qvtool: unknown command \"frob\" (see qvtool --help)\n"},
      {{"help", "frob"}, 2, "qvtool: unknown command \"frob\" (see qvtool --help)\n"},
      {{"info"}, 2, "qvtool: info: expects one FILE (see qvtool info --help)\n"},
      {{"info", "--frob", "x"}, 2,
       "qvtool: info: unknown option \"--frob\" (see qvtool info --help)\n"},
      {{"dump", "--format", "xml", "x"}, 2,
       "qvtool: dump: unknown format \"xml\" (jsonl or tsv) (see qvtool dump --help)\n"},
      {{"dump", "--bytes"}, 2,
       "qvtool: dump: option --bytes needs a value (see qvtool dump --help)\n"},
      {{"dump", "SAMPLE", "nope"}, 2,
       "qvtool: dump: no view \"nope\" in SAMPLE (see qvtool dump --help)\n"},
      {{"compact", "SAMPLE"}, 2, "qvtool: compact: expects FILE and OUT (see qvtool compact --help)\n"},
      {{"check", "NONE"}, 3, "qvtool: NONE: no such file\n"},
      {{"info", "TEXT"}, 3, "qvtool: TEXT: not a datafile\n"},
      {{"dump", "EMPTY"}, 3, "qvtool: EMPTY: not a datafile (the file is empty)\n"},
      {{"check", "DIR"}, 3, "qvtool: DIR: not a regular file\n"},
      {{"compact", "NONE", "OUT"}, 3, "qvtool: NONE: no such file\n"},
  };
  for (const ErrorCase& c : cases) {
    std::vector<std::string> args;
    std::string err = c.err;
    // Replaces until the word no longer occurs, so the replacement must not contain the word
    // itself, or the loop would never end.
    auto substitute = [](std::string& s, const std::string& from, const std::string& to) {
      for (size_t at; (at = s.find(from)) != std::string::npos;)
        s.replace(at, from.size(), to);
    };
    // The argument is copied, as the table is constant and the substitution changes the string in
    // place.
    for (std::string arg : c.args) {
      substitute(arg, "SAMPLE", sample);
      substitute(arg, "NONE", none);
      substitute(arg, "TEXT", text);
      substitute(arg, "EMPTY", empty);
      substitute(arg, "DIR", WorkDir());
      substitute(arg, "OUT", TempPath("out.dat"));
      args.push_back(arg);
    }
    // OUT is not replaced in the expected message, because the usage error of compact prints that
    // word literally.
    substitute(err, "SAMPLE", sample);
    substitute(err, "NONE", none);
    substitute(err, "TEXT", text);
    substitute(err, "EMPTY", empty);
    substitute(err, "DIR", WorkDir());
    Result r = RunTool(args);
    std::string shown = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.code, c.code) << shown;
    EXPECT_EQ(r.err, err) << shown;
    // An error must leave standard output empty, so that a script reading it never takes a message
    // for data.
    EXPECT_EQ(r.out, "") << shown;
  }
  struct stat info;
  EXPECT_NE(stat(none.c_str(), &info), 0) << "a read-only open created the file";
}

TEST_F(QvtoolTest, HelpForEverySubcommand) {
  const char* const commands[] = {"info", "dump", "check", "compact"};
  for (const char* command : commands) {
    Result r = RunTool({command, "--help"});
    EXPECT_EQ(r.code, 0) << command;
    EXPECT_EQ(r.out.rfind(std::string("usage: qvtool ") + command, 0), 0u) << r.out;
    EXPECT_NE(r.out.find("exit codes:"), std::string::npos) << command;
    // Both ways of asking for help must give the same text.
    EXPECT_EQ(RunTool({"help", command}).out, r.out);
  }
  Result main = RunTool({"--help"});
  EXPECT_EQ(main.code, 0);
  // These are the codes the other tests rely on. The leading spaces tie each match to a line of
  // the table and not to a digit elsewhere in the text.
  for (const char* line : {"  0  success", "  1  damage found", "  2  usage error",
                           "  3  FILE cannot be opened", "  4  OUT exists"})
    EXPECT_NE(main.out.find(line), std::string::npos) << line;
}

}  // namespace
