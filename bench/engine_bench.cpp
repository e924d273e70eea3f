// Microbenchmarks of the engine through its class interface: appending to
// integer and string columns, reading them in order and at random, widening
// an integer column, committing a large view to a datafile, and summing a
// large integer column row by row, by column scan and as a std::vector.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "qv.h"
#include "qv/storage.h"

namespace {

const c7_IntProp pNum("num");
const c7_StringProp pText("text");
const c7_DoubleProp pValue("value");

// The stored view of the commit and open benchmarks.
const char* const kLayout = "data[num:I,text:S,value:D]";
const int kSeed = 20240601;
const int kRandomReads = 10000;

// Row counts for the benchmarks that scale with the size of a view.
void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(100000)->Arg(1000000);
}

std::vector<int32_t> MakeInts(int n) {
  std::mt19937 gen(kSeed);
  std::uniform_int_distribution<int32_t> dist(-1000000, 1000000);
  std::vector<int32_t> out(n);
  for (int32_t& v : out)
    v = dist(gen);
  return out;
}

// Strings of 10 to 40 lower-case letters.
std::vector<std::string> MakeStrings(int n) {
  std::mt19937 gen(kSeed + 1);
  std::uniform_int_distribution<int> len(10, 40);
  std::uniform_int_distribution<int> letter('a', 'z');
  std::vector<std::string> out(n);
  for (std::string& s : out) {
    s.resize(len(gen));
    for (char& c : s)
      c = (char)letter(gen);
  }
  return out;
}

std::vector<int> MakeIndices(int count, int n) {
  std::mt19937 gen(kSeed + 2);
  std::uniform_int_distribution<int> dist(0, n - 1);
  std::vector<int> out(count);
  for (int& i : out)
    i = dist(gen);
  return out;
}

c7_View IntView(const std::vector<int32_t>& values) {
  c7_View view(pNum);
  c7_Row row;
  for (int32_t v : values) {
    pNum(row) = v;
    view.Add(row);
  }
  return view;
}

c7_View StringView(const std::vector<std::string>& values) {
  c7_View view(pText);
  c7_Row row;
  for (const std::string& s : values) {
    pText(row) = s.c_str();
    view.Add(row);
  }
  return view;
}

int64_t SumOf(const std::vector<int32_t>& values) {
  int64_t sum = 0;
  for (int32_t v : values)
    sum += v;
  return sum;
}

void Check(benchmark::State& state, bool ok, const char* what) {
  if (!ok)
    state.SkipWithError(what);
}

void BM_AppendInt(benchmark::State& state) {
  const int n = (int)state.range(0);
  const std::vector<int32_t> values = MakeInts(n);
  for (auto _ : state) {
    c7_View view = IntView(values);
    Check(state, view.GetSize() == n, "wrong row count");
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_AppendInt)->Apply(Sizes)->Unit(benchmark::kMillisecond);

void BM_AppendString(benchmark::State& state) {
  const int n = (int)state.range(0);
  const std::vector<std::string> values = MakeStrings(n);
  for (auto _ : state) {
    c7_View view = StringView(values);
    Check(state, view.GetSize() == n, "wrong row count");
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_AppendString)->Apply(Sizes)->Unit(benchmark::kMillisecond);

void BM_ReadIntSequential(benchmark::State& state) {
  const int n = (int)state.range(0);
  const std::vector<int32_t> values = MakeInts(n);
  const c7_View view = IntView(values);
  const int64_t expected = SumOf(values);
  for (auto _ : state) {
    int64_t sum = 0;
    for (int i = 0; i < n; ++i)
      sum += pNum(view[i]);
    benchmark::DoNotOptimize(sum);
    Check(state, sum == expected, "wrong checksum");
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ReadIntSequential)->Apply(Sizes)->Unit(benchmark::kMicrosecond);

void BM_ReadIntRandom(benchmark::State& state) {
  const int n = (int)state.range(0);
  const std::vector<int32_t> values = MakeInts(n);
  const c7_View view = IntView(values);
  const std::vector<int> rows = MakeIndices(kRandomReads, n);
  int64_t expected = 0;
  for (int r : rows)
    expected += values[r];
  for (auto _ : state) {
    int64_t sum = 0;
    for (int r : rows)
      sum += pNum(view[r]);
    benchmark::DoNotOptimize(sum);
    Check(state, sum == expected, "wrong checksum");
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)rows.size());
}
BENCHMARK(BM_ReadIntRandom)->Apply(Sizes)->Unit(benchmark::kMicrosecond);

// Sums the lengths and first characters of the strings, so that every byte
// position that differs in length or start shows in the checksum.
int64_t StringSum(const char* s) {
  int64_t len = 0;
  while (s[len] != 0)
    ++len;
  return len * 256 + (unsigned char)s[0];
}

void BM_ReadStringSequential(benchmark::State& state) {
  const int n = (int)state.range(0);
  const std::vector<std::string> values = MakeStrings(n);
  const c7_View view = StringView(values);
  int64_t expected = 0;
  for (const std::string& s : values)
    expected += StringSum(s.c_str());
  for (auto _ : state) {
    int64_t sum = 0;
    for (int i = 0; i < n; ++i)
      sum += StringSum(pText(view[i]));
    benchmark::DoNotOptimize(sum);
    Check(state, sum == expected, "wrong checksum");
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ReadStringSequential)->Apply(Sizes)->Unit(benchmark::kMicrosecond);

void BM_ReadStringRandom(benchmark::State& state) {
  const int n = (int)state.range(0);
  const std::vector<std::string> values = MakeStrings(n);
  const c7_View view = StringView(values);
  const std::vector<int> rows = MakeIndices(kRandomReads, n);
  int64_t expected = 0;
  for (int r : rows)
    expected += StringSum(values[r].c_str());
  for (auto _ : state) {
    int64_t sum = 0;
    for (int r : rows)
      sum += StringSum(pText(view[r]));
    benchmark::DoNotOptimize(sum);
    Check(state, sum == expected, "wrong checksum");
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)rows.size());
}
BENCHMARK(BM_ReadStringRandom)->Apply(Sizes)->Unit(benchmark::kMicrosecond);

// A column of n ones (1 bit per item) takes one value that needs 32 bits, so
// every item is rewritten at the new width. Only that one store is timed.
void BM_WidenIntColumn(benchmark::State& state) {
  const int n = (int)state.range(0);
  const std::vector<int32_t> ones(n, 1);
  for (auto _ : state) {
    state.PauseTiming();
    c7_View view = IntView(ones);
    state.ResumeTiming();
    pNum(view[n / 2]) = 1 << 20;
    state.PauseTiming();
    Check(state, pNum(view[n / 2]) == (1 << 20) && pNum(view[n - 1]) == 1,
          "widening lost values");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_WidenIntColumn)->Apply(Sizes)->Unit(benchmark::kMicrosecond);

// Values that grow with the row number make the column widen step by step
// (1, 2, 4, 8, 16 and 32 bits) while it is being filled.
void BM_AppendIntGrowing(benchmark::State& state) {
  const int n = (int)state.range(0);
  std::vector<int32_t> values(n);
  for (int i = 0; i < n; ++i)
    values[i] = (int32_t)((int64_t)i * 2000000 / n);
  for (auto _ : state) {
    c7_View view = IntView(values);
    Check(state, pNum(view[n - 1]) == values[n - 1], "wrong last value");
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_AppendIntGrowing)->Apply(Sizes)->Unit(benchmark::kMillisecond);

// A datafile of this process in TMPDIR (or /tmp), removed on destruction.
class TempFile {
 public:
  explicit TempFile(const char* tag) {
    const char* dir = getenv("TMPDIR");
    _path = std::string(dir != nullptr && *dir != 0 ? dir : "/tmp") + "/qv_bench_" +
            std::to_string((long)getpid()) + "_" + tag + ".dat";
    Remove();
  }
  ~TempFile() { Remove(); }
  const char* Path() const { return _path.c_str(); }
  long Size() const {
    struct stat st;
    return stat(_path.c_str(), &st) == 0 ? (long)st.st_size : -1;
  }
  void Remove() const { unlink(_path.c_str()); }

 private:
  std::string _path;
};

// Rows of an int, a string of 10 to 40 characters and a double.
void FillRows(c7_View& data, int n) {
  const std::vector<int32_t> ints = MakeInts(n);
  const std::vector<std::string> strs = MakeStrings(n);
  c7_Row row;
  for (int i = 0; i < n; ++i) {
    pNum(row) = ints[i];
    pText(row) = strs[i].c_str();
    pValue(row) = i * 0.5;
    data.Add(row);
  }
}

// Whether the datafile holds n rows whose last one is as FillRows made it,
// with num changed to lastNum.
bool HoldsRows(const char* path, int n, int32_t lastNum) {
  c7_Storage storage(path, 0);
  c7_View data = storage.View("data");
  if (data.GetSize() != n)
    return false;
  const std::string text = MakeStrings(n).back();
  return pNum(data[n - 1]) == lastNum && text == (const char*)pText(data[n - 1]) &&
         (double)pValue(data[n - 1]) == (n - 1) * 0.5;
}

// The first commit of n new rows into an empty datafile.
void BM_CommitNewRows(benchmark::State& state) {
  const int n = (int)state.range(0);
  TempFile file("new");
  bool ok = true;
  for (auto _ : state) {
    state.PauseTiming();
    file.Remove();
    {
      c7_Storage storage(file.Path(), 1);
      c7_View data = storage.GetAs(kLayout);
      FillRows(data, n);
      state.ResumeTiming();
      ok = storage.Commit() && ok;
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  Check(state, ok && HoldsRows(file.Path(), n, MakeInts(n).back()), "commit lost rows");
  state.counters["file_bytes"] = (double)file.Size();
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_CommitNewRows)->Apply(Sizes)->Unit(benchmark::kMillisecond);

// One int changed in a datafile of n rows, then a commit: only the changed
// column should be written. file_growth is the mean growth per commit.
void BM_CommitOneChange(benchmark::State& state) {
  const int n = (int)state.range(0);
  TempFile file("one");
  {
    c7_Storage storage(file.Path(), 1);
    c7_View data = storage.GetAs(kLayout);
    FillRows(data, n);
    storage.Commit();
  }
  const long before = file.Size();
  bool ok = true;
  int32_t value = 0;
  {
    c7_Storage storage(file.Path(), 1);
    c7_View data = storage.View("data");
    for (auto _ : state) {
      pNum(data[n - 1]) = ++value;
      ok = storage.Commit() && ok;
    }
  }
  state.counters["file_growth"] =
      benchmark::Counter((double)(file.Size() - before) / (double)state.iterations());
  // The check opens the file again, which its writer's lock allows only once
  // the writer has closed it.
  Check(state, ok && HoldsRows(file.Path(), n, value), "commit lost the change");
}
BENCHMARK(BM_CommitOneChange)->Apply(Sizes)->Unit(benchmark::kMicrosecond);

// Every int of n rows changed, then a commit.
void BM_CommitAllInts(benchmark::State& state) {
  const int n = (int)state.range(0);
  TempFile file("all");
  {
    c7_Storage storage(file.Path(), 1);
    c7_View data = storage.GetAs(kLayout);
    FillRows(data, n);
    storage.Commit();
  }
  bool ok = true;
  int32_t round = 0;
  {
    c7_Storage storage(file.Path(), 1);
    c7_View data = storage.View("data");
    for (auto _ : state) {
      state.PauseTiming();
      ++round;
      for (int i = 0; i < n; ++i)
        pNum(data[i]) = i + round;
      state.ResumeTiming();
      ok = storage.Commit() && ok;
    }
  }
  Check(state, ok && HoldsRows(file.Path(), n, n - 1 + round), "commit lost the changes");
  state.counters["file_bytes"] = (double)file.Size();
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_CommitAllInts)->Apply(Sizes)->Unit(benchmark::kMillisecond);

// The sums of one int column of kSumRows rows: through c7_IntProp row by
// row, by column scan (ReadInts, kScanChunk rows at a time), and, in the same
// run, of the same values in a std::vector. Argument 0 reads a view in
// memory, 1 the same rows committed to a datafile and opened read-only.
// per_row is the time per row.
const int kSumRows = 10000000;
const int kScanChunk = 4096;

const std::vector<int32_t>& SumValues() {
  static const std::vector<int32_t> values = MakeInts(kSumRows);
  return values;
}

c7_View MemorySumView() {
  static const c7_View view = IntView(SumValues());
  return view;
}

c7_View StoredSumView() {
  static TempFile file("sum");
  static std::unique_ptr<c7_Storage> storage;
  if (storage == nullptr) {
    {
      c7_Storage writer(file.Path(), 1);
      c7_View data = writer.GetAs("sums[num:I]");
      const std::vector<int32_t>& values = SumValues();
      data.SetSize(kSumRows);
      for (int i = 0; i < kSumRows; ++i)
        pNum(data[i]) = values[i];
      writer.Commit();
    }
    storage.reset(new c7_Storage(file.Path(), 0));
  }
  return storage->View("sums");
}

c7_View SumView(benchmark::State& state) {
  return state.range(0) == 0 ? MemorySumView() : StoredSumView();
}

void PerRow(benchmark::State& state) {
  state.counters["per_row"] =
      benchmark::Counter((double)kSumRows, benchmark::Counter::kIsIterationInvariantRate |
                                               benchmark::Counter::kInvert);
  state.SetItemsProcessed(state.iterations() * kSumRows);
}

void BM_SumIntRows(benchmark::State& state) {
  const c7_View view = SumView(state);
  const int64_t expected = SumOf(SumValues());
  for (auto _ : state) {
    int64_t sum = 0;
    for (int i = 0; i < kSumRows; ++i)
      sum += pNum(view[i]);
    benchmark::DoNotOptimize(sum);
    Check(state, sum == expected, "wrong checksum");
  }
  PerRow(state);
}
BENCHMARK(BM_SumIntRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SumIntScan(benchmark::State& state) {
  const c7_View view = SumView(state);
  const int64_t expected = SumOf(SumValues());
  std::vector<int32_t> chunk(kScanChunk);
  for (auto _ : state) {
    int64_t sum = 0;
    bool ok = true;
    for (int first = 0; first < kSumRows; first += kScanChunk) {
      int count = std::min(kScanChunk, kSumRows - first);
      ok = view.ReadInts(pNum, first, count, chunk.data()) && ok;
      for (int k = 0; k < count; ++k)
        sum += chunk[k];
    }
    benchmark::DoNotOptimize(sum);
    Check(state, ok && sum == expected, "wrong checksum");
  }
  PerRow(state);
}
BENCHMARK(BM_SumIntScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SumIntVector(benchmark::State& state) {
  const std::vector<int32_t>& values = SumValues();
  const int64_t expected = SumOf(values);
  for (auto _ : state) {
    int64_t sum = 0;
    for (int32_t v : values)
      sum += v;
    benchmark::DoNotOptimize(sum);
    Check(state, sum == expected, "wrong checksum");
  }
  PerRow(state);
}
BENCHMARK(BM_SumIntVector)->Unit(benchmark::kMillisecond);

// Opening a datafile of n rows read-only, reading its first row and closing
// it: nothing of this reads the other rows, so the time should not grow
// with n (file_bytes shows how much the file holds).
void BM_OpenReadFirstRow(benchmark::State& state) {
  const int n = (int)state.range(0);
  TempFile file("open");
  {
    c7_Storage storage(file.Path(), 1);
    c7_View data = storage.GetAs(kLayout);
    FillRows(data, n);
    storage.Commit();
  }
  const int32_t firstNum = MakeInts(1)[0];
  const std::string firstText = MakeStrings(1)[0];
  bool ok = true;
  for (auto _ : state) {
    c7_Storage storage(file.Path(), 0);
    c7_View data = storage.View("data");
    ok = ok && data.GetSize() == n && pNum(data[0]) == firstNum &&
         firstText == (const char*)pText(data[0]) && (double)pValue(data[0]) == 0.0 &&
         !storage.IsDamaged();
  }
  Check(state, ok, "wrong first row");
  state.counters["file_bytes"] = (double)file.Size();
}
BENCHMARK(BM_OpenReadFirstRow)
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
