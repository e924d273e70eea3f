// A real process that commits into a real file is killed (SIGKILL) at random
// moments. A fresh process then opens the file: it must open undamaged and in
// the state of the last commit that returned or of the one under way. Unlike
// the in-memory crash seam this takes in the C library's buffers, the map and
// the kernel. Each round continues on the file the last kill left behind, so
// kills also land on files with history, growth and reused free space; every
// few rounds a new file starts, so that kills hit first commits too.
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "persist_support.h"
#include "qv/property.h"
#include "qv/storage.h"

#if defined(__SANITIZE_ADDRESS__)
#define QV_KILL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_KILL_SANITIZED 1
#endif
#endif

namespace {

// States 0 .. kLastState; state -1 is the empty storage of a new file.
const int kLastState = 23;
// A new file after this many rounds on one file at the latest.
const int kRoundsPerFile = 4;
#ifdef QV_KILL_SANITIZED
const int kRounds = 120;
#else
const int kRounds = 250;
#endif
const unsigned kSeed = 20240611;
// A child process that should end by itself gets this long before it counts
// as hung.
const int kWatchdogMs = 120000;
// How many failures of one kind are described in full.
const int kMessagesPerKind = 3;

c7_IntProp pId("kid");
c7_StringProp pName("kname");
c7_DoubleProp pScore("kscore");
c7_BytesProp pData("kdata");
c7_ViewProp pTags("ktags");
c7_StringProp pTag("kt");
c7_StringProp pKey("kkey");
c7_BytesProp pBody("kbody");
c7_LongProp pCount("kn");
c7_FloatProp pRatio("kf");
c7_IntProp pExtraV("kv");
c7_StringProp pExtraW("kw");

std::string Blob(unsigned seed, int length) {
  std::string out(length, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (int i = 0; i < length; ++i) {
    x = x * 1664525u + 1013904223u;
    out[i] = (char)(x >> 24);
  }
  return out;
}

void AddItem(c7_View& items, int k, int n, int dataLength, int tags) {
  c7_Row row;
  pId(row) = k * 100 + n;
  pName(row) = ("item " + std::to_string(k) + "." + std::to_string(n)).c_str();
  pScore(row) = k * 1.25 - n;
  std::string data = Blob(k * 31 + n, dataLength);
  pData(row) = c7_Bytes(data.data(), (int)data.size());
  int at = items.Add(row);
  c7_View list = pTags(items[at]);
  for (int t = 0; t < tags; ++t)
    list.Add(pTag[("tag" + std::to_string(k) + "/" + std::to_string(t)).c_str()]);
}

void SetBody(c7_View& blobs, int row, unsigned seed, int length) {
  std::string body = Blob(seed, length);
  pBody(blobs[row]) = c7_Bytes(body.data(), (int)body.size());
}

// Turns a storage in state k - 1 into state k (state 0: into a new storage).
// The changes depend only on k and on the contents, so the same steps on a
// model in memory and on a reopened file give the same states. Columns are
// never dropped from a view and view names are never used again, so that no
// temporary column of a model differs from a reopened file.
void ApplyState(c7_Storage& storage, int k) {
  std::mt19937 pick(kSeed + 7919u * k);
  auto below = [&pick](int n) { return n > 0 ? (int)(pick() % (unsigned)n) : 0; };
  if (k == 0) {
    c7_View items = storage.GetAs("items[kid:I,kname:S,kscore:D,kdata:B,ktags[kt:S]]");
    for (int n = 0; n < 6; ++n)
      AddItem(items, k, n, n == 2 ? 5000 : n * 40, n % 3);
    c7_View blobs = storage.GetAs("blobs[kkey:S,kbody:B]");
    for (int n = 0; n < 2; ++n) {
      c7_Row row;
      pKey(row) = ("blob" + std::to_string(n)).c_str();
      blobs.Add(row);
      SetBody(blobs, n, n, 6000 + 3000 * n);
    }
    c7_View counters = storage.GetAs("counters[kn:L,kf:F]");
    for (int n = 0; n < 3; ++n) {
      c7_Row row;
      pCount(row) = n;
      pRatio(row) = 0.5f * n;
      counters.Add(row);
    }
    return;
  }
  c7_View items = storage.View("items");
  c7_View blobs = storage.View("blobs");
  c7_View counters = storage.View("counters");
  switch (k % 8) {
    case 0: {  // a new column in every row of a view that holds data
      std::string column = "kx" + std::to_string(k);
      items = storage.GetAs(("items[" + std::string(storage.Description("items")) + "," +
                             column + ":I]").c_str());
      c7_IntProp extra(column.c_str());
      for (int r = 0; r < items.GetSize(); ++r)
        extra(items[r]) = r * k + 1;
      break;
    }
    case 1: {  // new rows, some with blobs beyond one segment
      int count = 1 + below(3);
      for (int n = 0; n < count; ++n)
        AddItem(items, k, n, n % 2 == 0 ? below(1200) : 4097 + below(6000), below(3));
      break;
    }
    case 2: {  // changed values
      int count = 1 + below(3);
      for (int n = 0; n < count; ++n) {
        int r = below(items.GetSize());
        pScore(items[r]) = k * 0.5 + n;
        pName(items[r]) = ("renamed " + std::to_string(k) + "." + std::to_string(n)).c_str();
      }
      break;
    }
    case 3:  // a big blob, new or replacing one
      if (blobs.GetSize() < 4) {
        c7_Row row;
        pKey(row) = ("blob" + std::to_string(k)).c_str();
        blobs.Add(row);
        SetBody(blobs, blobs.GetSize() - 1, k, 4097 + below(12000));
      } else {
        SetBody(blobs, below(blobs.GetSize()), k, 4097 + below(12000));
      }
      break;
    case 4:  // removed rows
      items.RemoveAt(below(items.GetSize()));
      if (blobs.GetSize() > 2)
        blobs.RemoveAt(0);
      if (counters.GetSize() > 2)
        counters.RemoveAt(counters.GetSize() - 1);
      break;
    case 5: {  // integers that widen their column
      c7_Row row;
      pRatio(row) = 0.25f * k;
      counters.Add(row);
      int64_t base = k % 3 == 0 ? (int64_t)1 << 40 : k;
      for (int r = 0; r < counters.GetSize(); ++r)
        pCount(counters[r]) = base + r;
      break;
    }
    case 6: {  // a subview changes
      c7_View list = pTags(items[below(items.GetSize())]);
      list.Add(pTag[("more" + std::to_string(k)).c_str()]);
      if (list.GetSize() > 2)
        list.RemoveAt(0);
      break;
    }
    default: {  // a new view, and the one made eight states ago goes
      c7_View extra = storage.GetAs(("extra" + std::to_string(k) + "[kv:I,kw:S]").c_str());
      for (int n = 0; n <= k % 5; ++n) {
        c7_Row row;
        pExtraV(row) = k + n;
        pExtraW(row) = std::string(1 + n * 7, (char)('a' + n)).c_str();
        extra.Add(row);
      }
      if (k >= 15)
        storage.GetAs(("extra" + std::to_string(k - 8)).c_str());
      break;
    }
  }
}

// The dump of every state, from -1 (empty) to kLastState, at index state + 1.
const std::vector<std::string>& StateDumps() {
  static std::vector<std::string> dumps;
  if (dumps.empty()) {
    c7_Storage model;
    dumps.push_back(DumpStorage(model));
    for (int k = 0; k <= kLastState; ++k) {
      ApplyState(model, k);
      dumps.push_back(DumpStorage(model));
    }
  }
  return dumps;
}

// The state whose dump is dump, or -2 when none is.
int StateOf(const std::string& dump) {
  const std::vector<std::string>& dumps = StateDumps();
  for (size_t i = 0; i < dumps.size(); ++i)
    if (dumps[i] == dump)
      return (int)i - 1;
  return -2;
}

int64_t Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

// Sleeps most of the way and spins the rest, since a sleep alone may wake
// tens of microseconds late.
void WaitUntil(int64_t deadline) {
  for (;;) {
    int64_t left = deadline - Now();
    if (left <= 0)
      return;
    if (left > 200000) {
      int64_t nap = left - 100000;
      timespec ts{(time_t)(nap / 1000000000), (long)(nap % 1000000000)};
      nanosleep(&ts, nullptr);
    }
  }
}

// A child process; whatever happens in the parent, it is killed and reaped.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { Kill(); }

  void Start(pid_t pid) { _pid = pid; }
  // Kills the process when it still runs and returns its wait status.
  int Kill() {
    if (_pid > 0) {
      kill(_pid, SIGKILL);
      Reap();
    }
    return _status;
  }
  // Waits for the process to end by itself.
  int Wait() {
    if (_pid > 0)
      Reap();
    return _status;
  }

 private:
  void Reap() {
    while (waitpid(_pid, &_status, 0) < 0 && errno == EINTR) {
    }
    _pid = -1;
  }

  pid_t _pid = -1;
  int _status = 0;
};

class Pipe {
 public:
  Pipe() {
    if (pipe(_fds) != 0)
      _fds[0] = _fds[1] = -1;
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }

  bool Ok() const { return _fds[0] >= 0; }
  int ReadEnd() const { return _fds[0]; }
  int WriteEnd() const { return _fds[1]; }
  void CloseRead() { CloseOne(0); }
  void CloseWrite() { CloseOne(1); }

  // Everything until every writer has closed; false when that takes longer
  // than timeoutMs.
  bool ReadAll(std::string& out, int timeoutMs) {
    int64_t deadline = Now() + (int64_t)timeoutMs * 1000000;
    char chunk[4096];
    for (;;) {
      int64_t left = (deadline - Now()) / 1000000;
      if (left <= 0)
        return false;
      pollfd p{_fds[0], POLLIN, 0};
      int ready = poll(&p, 1, (int)left);
      if (ready < 0 && errno == EINTR)
        continue;
      if (ready <= 0)
        return false;
      ssize_t n = read(_fds[0], chunk, sizeof chunk);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        return true;
      out.append(chunk, n);
    }
  }

 private:
  void CloseOne(int i) {
    if (_fds[i] >= 0)
      close(_fds[i]);
    _fds[i] = -1;
  }

  int _fds[2];
};

void WriteAll(int fd, const void* bytes, size_t length) {
  const char* p = (const char*)bytes;
  while (length > 0) {
    ssize_t n = write(fd, p, length);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    p += n;
    length -= n;
  }
}

// What the committing process tells its parent, one message per event.
enum Event : int32_t { kBegin = 1, kDone = 2, kRefused = 3, kCrashed = 4 };
struct Message {
  int32_t event;
  int32_t state;
  int64_t nanos;  // since the fork
};

// The pipe of the committing process, -1 elsewhere. A sanitizer's report
// takes long enough for the kill to overtake it and pass for the planned
// one, so the process says first that it failed.
int gCommitterPipe = -1;

#ifdef QV_KILL_SANITIZED
void TellCrashed() {
  if (gCommitterPipe < 0)
    return;
  Message crashed{kCrashed, -1, 0};
  ssize_t n = write(gCommitterPipe, &crashed, sizeof crashed);
  (void)n;
}
#endif

// The committing process: opens path in mode and commits the states from
// "from" up to the last, each announced before Commit and reported when
// Commit returned.
[[noreturn]] void RunCommitter(const std::string& path, int mode, int from, int fd,
                               int64_t start) {
  int code = 0;
  try {
    c7_Storage storage(path.c_str(), mode);
    for (int k = from; k <= kLastState && code == 0; ++k) {
      ApplyState(storage, k);
      Message begin{kBegin, k, Now() - start};
      WriteAll(fd, &begin, sizeof begin);
      bool ok = storage.Commit();
      Message done{ok ? kDone : kRefused, k, Now() - start};
      WriteAll(fd, &done, sizeof done);
      if (!ok)
        code = 3;
    }
  } catch (...) {
    code = 4;
  }
  _exit(code);
}

// The checking process: opens path read-only and sends "D" or "-" (damaged
// or not) followed by the dump.
[[noreturn]] void RunChecker(const std::string& path, int fd) {
  int code = 0;
  try {
    std::string out;
    {
      c7_Storage storage(path.c_str(), 0);
      out = storage.IsDamaged() ? "D" : "-";
      out += DumpStorage(storage);
    }
    WriteAll(fd, out.data(), out.size());
  } catch (...) {
    code = 4;
  }
  _exit(code);
}

std::string DescribeStatus(int status) {
  if (WIFEXITED(status))
    return "exited with " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return std::string("died of signal ") + strsignal(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// One committing process, killed delay nanoseconds after its fork (or left
// to finish when delay is below 0).
struct CommitRun {
  bool started = false;
  int status = 0;
  int64_t killedAfter = -1;  // nanoseconds from the fork to the kill
  std::vector<Message> messages;
};

CommitRun RunCommits(const std::string& path, int mode, int from, int64_t delay) {
  CommitRun run;
  Pipe pipe;
  if (!pipe.Ok())
    return run;
  Child child;
  int64_t start = Now();
  pid_t pid = fork();
  if (pid < 0)
    return run;
  if (pid == 0) {
    close(pipe.ReadEnd());
    gCommitterPipe = pipe.WriteEnd();
    RunCommitter(path, mode, from, pipe.WriteEnd(), start);
  }
  child.Start(pid);
  run.started = true;
  pipe.CloseWrite();
  std::string bytes;
  if (delay >= 0) {
    WaitUntil(start + delay);
    run.killedAfter = Now() - start;
    run.status = child.Kill();
    pipe.ReadAll(bytes, kWatchdogMs);
  } else {
    bool ended = pipe.ReadAll(bytes, kWatchdogMs);
    run.status = ended ? child.Wait() : child.Kill();
  }
  for (size_t at = 0; at + sizeof(Message) <= bytes.size(); at += sizeof(Message)) {
    Message m;
    std::memcpy(&m, bytes.data() + at, sizeof m);
    run.messages.push_back(m);
  }
  return run;
}

// What a fresh process finds in the file.
struct Reopened {
  std::string problem;  // empty when the process answered
  bool damaged = false;
  std::string dump;
};

Reopened Reopen(const std::string& path) {
  Reopened seen;
  Pipe pipe;
  if (!pipe.Ok()) {
    seen.problem = "no pipe";
    return seen;
  }
  Child child;
  pid_t pid = fork();
  if (pid < 0) {
    seen.problem = "no fork";
    return seen;
  }
  if (pid == 0) {
    close(pipe.ReadEnd());
    RunChecker(path, pipe.WriteEnd());
  }
  child.Start(pid);
  pipe.CloseWrite();
  std::string bytes;
  if (!pipe.ReadAll(bytes, kWatchdogMs)) {
    seen.problem = "the reopening process hung";
    return seen;
  }
  int status = child.Wait();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || bytes.empty()) {
    seen.problem = "the reopening process " + DescribeStatus(status);
    return seen;
  }
  seen.damaged = bytes[0] == 'D';
  seen.dump = bytes.substr(1);
  return seen;
}

std::string Abbreviated(const std::string& text) {
  const size_t kShown = 200;
  return text.size() <= kShown ? text : text.substr(0, kShown) + "...";
}

// Failures by kind, the first few of each in full.
class Failures {
 public:
  void Add(const std::string& kind, const std::string& message) {
    std::vector<std::string>& list = _byKind[kind];
    _counts[kind]++;
    if ((int)list.size() < kMessagesPerKind)
      list.push_back(message);
  }
  bool Empty() const { return _counts.empty(); }
  void Report(int mode, int rounds) const {
    for (const auto& kind : _counts) {
      std::string text = "mode " + std::to_string(mode) + ": " + kind.first + " in " +
                         std::to_string(kind.second) + " of " + std::to_string(rounds) +
                         " rounds (seed " + std::to_string(kSeed + mode) + ")";
      for (const std::string& m : _byKind.at(kind.first))
        text += "\n  " + m;
      ADD_FAILURE() << text;
    }
  }

 private:
  std::map<std::string, int> _counts;
  std::map<std::string, std::vector<std::string>> _byKind;
};

std::string StateName(int state) {
  return state == -1 ? std::string("the empty storage") : "state " + std::to_string(state);
}

// What the messages of a killed process say about where the kill landed.
struct Landing {
  bool orderly = true;    // begin, done, begin, done ... from the first state on
  bool refused = false;   // a commit returned false
  bool crashed = false;   // a sanitizer reported an error
  bool inCommit = false;  // the last message is a begin: the kill hit that commit
  int last = -1;          // the last state whose commit returned
  int begun = 0;          // how many commits had begun
};

Landing Land(const CommitRun& run, int from) {
  Landing landing;
  landing.last = from - 1;
  for (size_t i = 0; i < run.messages.size(); ++i) {
    const Message& m = run.messages[i];
    if (m.event == kCrashed) {
      landing.crashed = true;
      break;
    }
    bool isBegin = i % 2 == 0;
    landing.refused = landing.refused || m.event == kRefused;
    landing.orderly = landing.orderly && m.state == from + (int)i / 2 &&
                      (isBegin ? m.event == kBegin : m.event == kDone);
    landing.inCommit = isBegin;
    landing.begun += isBegin;
    if (!isBegin)
      landing.last = m.state;
  }
  return landing;
}

// Empty when the committing process behaved: killed, or done with every
// commit, its messages in order. Otherwise what went wrong.
std::string Trouble(const CommitRun& run, const Landing& landing) {
  bool killed = WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGKILL;
  bool finished = WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
  std::string progress = landing.last < 0 ? std::string(" before any commit returned")
                                          : " after commit " + std::to_string(landing.last) +
                                                " returned";
  if (landing.crashed)
    return "a sanitizer reported an error in the committing process" + progress +
           " (its report is above)";
  if (landing.refused)
    return "commit " + std::to_string(landing.last + 1) + " returned false";
  if (!landing.orderly)
    return "the committing process sent its messages out of order";
  if (!killed && !finished)
    return "the committing process " + DescribeStatus(run.status) + progress;
  if (finished && landing.last != kLastState)
    return "the committing process ended" + progress;
  return "";
}

// Where kills landed, for the summary line.
struct Coverage {
  int beforeFirst = 0;   // before the first commit began
  int inFirstOfNew = 0;  // inside commit 0 of a new file
  int inOther = 0;       // inside any other commit
  int complete = 0;      // of the kills inside a commit: that commit was found complete
  int between = 0;       // between two commits
  int finished = 0;      // the process finished all commits
};

// Estimates in nanoseconds from the fork, adjusted as the rounds report.
struct Timing {
  double firstBegin;  // a new file's first commit begins
  double firstDone;   // and returns
  double startup;     // the first commit of a round begins, after loading the file
  double perCommit;   // from one commit's begin to the next one's

  static void Learn(double& estimate, double seen) { estimate = 0.75 * estimate + 0.25 * seen; }

  void Learn(const CommitRun& run, bool newFile) {
    const std::vector<Message>& m = run.messages;
    if (m.empty())
      return;
    Learn(startup, m[0].nanos);
    if (newFile)
      Learn(firstBegin, m[0].nanos);
    if (newFile && m.size() >= 2)
      Learn(firstDone, m[1].nanos);
    size_t lastBegin = (m.size() - 1) & ~(size_t)1;
    if (lastBegin >= 2)
      Learn(perCommit, (m[lastBegin].nanos - m[0].nanos) / (lastBegin / 2.0));
  }

  static Timing Of(const CommitRun& run) {
    const std::vector<Message>& m = run.messages;
    double per = (m[m.size() - 2].nanos - m[0].nanos) / (m.size() / 2 - 1.0);
    return Timing{(double)m[0].nanos, (double)m[1].nanos, (double)m[0].nanos, per};
  }
};

// The time from the fork to the kill. Most kills on a new file aim at its
// first commit; the others spread over the time the process needs for the
// commits it has left, evenly or evenly in order of magnitude, from a few
// microseconds after the fork on.
double ChooseDelay(std::mt19937& rng, const Timing& timing, int from, bool newFile) {
  auto uniform = [&rng](double low, double high) {
    return low + (high - low) * (rng() / 4294967296.0);
  };
  unsigned shape = rng() % 3;
  double left = 1.05 * (timing.startup + timing.perCommit * (kLastState + 1 - from));
  double delay;
  if (newFile && shape < 2) {
    double span = timing.firstDone - timing.firstBegin;
    delay = uniform(timing.firstBegin - span / 2, timing.firstDone + span / 4);
  } else if (shape == 0) {
    delay = uniform(0, left);
  } else {
    delay = std::exp(uniform(std::log(1000.0), std::log(left)));
    // Before the first commit begins, one kill is much like another.
    if (delay < timing.startup && rng() % 4 != 0)
      delay = uniform(timing.startup, left);
  }
  return delay < 0 ? 0 : delay;
}

class KillCrash : public ::testing::TestWithParam<int> {};

TEST(KillCrashModel, EveryStateDiffers) {
  const std::vector<std::string>& dumps = StateDumps();
  ASSERT_EQ(dumps.size(), (size_t)kLastState + 2);
  for (size_t i = 0; i < dumps.size(); ++i)
    for (size_t j = i + 1; j < dumps.size(); ++j)
      EXPECT_NE(dumps[i], dumps[j]) << "states " << (int)i - 1 << " and " << (int)j - 1;
}

TEST_P(KillCrash, ReopensInTheStateOfTheLastOrTheCurrentCommit) {
  const int mode = GetParam();
  const std::string path = TempPath("db");

  // An uninterrupted run checks every state and measures how long they take.
  CommitRun full = RunCommits(path, mode, 0, -1);
  ASSERT_TRUE(full.started) << "no process could be started";
  ASSERT_EQ(Trouble(full, Land(full, 0)), "");
  ASSERT_TRUE(WIFEXITED(full.status)) << "the committing process " << DescribeStatus(full.status);
  Reopened whole = Reopen(path);
  ASSERT_EQ(whole.problem, "");
  ASSERT_FALSE(whole.damaged);
  ASSERT_EQ(whole.dump, StateDumps()[kLastState + 1]);
  Timing timing = Timing::Of(full);

  std::mt19937 rng(kSeed + mode);
  Failures failures;
  Coverage coverage;
  int state = -1;
  int roundsOnFile = kRoundsPerFile;
  for (int round = 0; round < kRounds; ++round) {
    if (roundsOnFile >= kRoundsPerFile || state == kLastState) {
      std::remove(path.c_str());
      state = -1;
      roundsOnFile = 0;
    }
    ++roundsOnFile;
    const bool newFile = roundsOnFile == 1;
    const int from = state + 1;

    CommitRun run = RunCommits(path, mode, from, (int64_t)ChooseDelay(rng, timing, from, newFile));
    ASSERT_TRUE(run.started) << "no process could be started";
    timing.Learn(run, newFile);
    Landing landing = Land(run, from);
    bool finished = WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;

    std::string where = "mode " + std::to_string(mode) + ", round " + std::to_string(round);
    where += newFile ? std::string(" (a new file)")
                     : " (round " + std::to_string(roundsOnFile) + " on a file that held " +
                           StateName(state) + ")";
    std::string trouble = Trouble(run, landing);
    if (!trouble.empty()) {
      failures.Add("committing process failed", where + ": " + trouble);
      state = kLastState;  // a new file next
      continue;
    }

    // After "begin k" the file holds state k - 1 or k; after "done k" (the
    // next commit had not begun) exactly state k.
    std::string told;
    if (finished) {
      ++coverage.finished;
      told = "every commit had returned";
    } else {
      told = "killed " + std::to_string(run.killedAfter / 1000) + " us after the fork, ";
      if (landing.begun == 0) {
        ++coverage.beforeFirst;
        told += "before any commit began";
      } else if (!landing.inCommit) {
        ++coverage.between;
        told += "after commit " + std::to_string(landing.last) + " returned";
      } else {
        ++(newFile && landing.last == -1 ? coverage.inFirstOfNew : coverage.inOther);
        told += "inside commit " + std::to_string(landing.last + 1);
      }
    }
    std::string expected = StateName(landing.last);
    if (landing.inCommit)
      expected += " or " + StateName(landing.last + 1);

    Reopened seen = Reopen(path);
    std::string kind, found;
    int at = -2;
    if (!seen.problem.empty()) {
      kind = "reopening failed";
      found = "could not be read: " + seen.problem;
    } else {
      at = StateOf(seen.dump);
      found = at == -2 ? "shows none of the states: " + Abbreviated(seen.dump)
                       : "shows " + StateName(at);
      if (seen.damaged) {
        kind = "damaged file";
        found = "is damaged and " + found;
      } else if (at == -2) {
        kind = "file in none of the states";
      } else if (at != landing.last && !(landing.inCommit && at == landing.last + 1)) {
        kind = "file in a wrong state";
      }
    }
    if (kind.empty()) {
      coverage.complete += landing.inCommit && at == landing.last + 1;
      state = at;
      continue;
    }
    std::string kept =
        TempPath("mode" + std::to_string(mode) + "_round" + std::to_string(round) + ".dat");
    WriteFileBytes(kept, ReadFileBytes(path));
    failures.Add(kind, where + ": " + told + "; the reopened file " + found + ", expected " +
                           expected + "; the file is kept as " + kept);
    state = kLastState;  // a new file next
  }

  std::printf("[ kills    ] mode %d, %d rounds: %d before the first commit, %d inside the first "
              "commit of a new file, %d inside other commits (%d of all kills inside a commit "
              "found it complete), %d between commits, %d after the last commit\n",
              mode, kRounds, coverage.beforeFirst, coverage.inFirstOfNew, coverage.inOther,
              coverage.complete, coverage.between, coverage.finished);
  failures.Report(mode, kRounds);
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Modes, KillCrash, ::testing::Values(1, 2));

}  // namespace

#ifdef QV_KILL_SANITIZED
// Called by the sanitizers before they report an error.
extern "C" void __asan_on_error() { TellCrashed(); }
extern "C" void __ubsan_on_report() { TellCrashed(); }
#endif
