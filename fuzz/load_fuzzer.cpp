// Fuzz target: arbitrary bytes taken as a datafile, entirely in memory.
//  1. Read-only through a map: every view is read, and (unless the input is
//     a stream, step 3) a save to a stream loads back to the same contents.
//  2. Read-write or extend (with or without a map), as a hash of the input
//     chooses: the views are read and must show what the read-only open
//     showed; then a small change is made and committed, kRounds times, one
//     of them meeting failing or lost writes. A commit must not change what
//     the storage shows; after each commit the image is reopened read-only
//     and must show what was committed, undamaged, and after a commit that
//     failed or was cut short the state before or after it.
//  3. As a stream: loaded, saved and loaded again, with equal contents.
// A check that fails aborts, so that the fuzzer reports the input. Work is
// bounded throughout: the input and image sizes, the rows, depth and cells
// read, and the size of the views a change may touch; a storage of more than
// kMaxCells cells in all is only opened read-only (loads may set up millions
// of rows without bytes behind them). Build and run with fuzz/build.sh.
//
// The change made is chosen by a hash of the input. QV_FUZZ_K=<number> in the
// environment chooses it instead (for minimizing an input without changing
// what is done to it), and QV_FUZZ_TRACE reports every step.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "qv/bytes.h"
#include "qv/property.h"
#include "qv/storage.h"
#include "qv/view.h"

namespace {

// Larger inputs are skipped.
const size_t kMaxInput = 16384;
// Storages with more cells (rows times properties, in all views) are not
// changed, saved or opened again.
const long kMaxCells = 1L << 16;
// A change touches only views of at most this many rows and cells (rows
// times properties): a commit rewrites every column of a changed view.
const int kChangeRows = 1024;
const long kChangeCells = 8192;
// Commits per writing mode; the second meets a fault at one of its first
// kFaultWrites writes.
const int kRounds = 3;
const int kFaultRound = 1;
const int kFaultWrites = 12;

const char* const kTraceEnv = std::getenv("QV_FUZZ_TRACE");
const char* const kChoiceEnv = std::getenv("QV_FUZZ_K");

// The step being checked, for the messages.
int gMode = 0;
int gRound = -1;
unsigned gChoice = 0;

void Trace(const char* step, const std::string& dump) {
  if (kTraceEnv != nullptr)
    std::fprintf(stderr, "-- mode %d round %d: %s\n   %.3000s\n", gMode, gRound, step,
                 dump.c_str());
}

// With tracing, the image after every commit goes to the current folder as
// trace-<mode>-<round>.img.
void TraceImage(const Image& image) {
  if (kTraceEnv == nullptr)
    return;
  std::string name = "trace-" + std::to_string(gMode) + "-" + std::to_string(gRound) + ".img";
  if (FILE* f = std::fopen(name.c_str(), "wb")) {
    std::fwrite(image.data(), 1, image.size(), f);
    std::fclose(f);
  }
}

[[noreturn]] void Fail(const char* what, const std::string& expected, const std::string& actual) {
  std::fprintf(stderr,
               "load_fuzzer check failed: mode %d round %d: %s (QV_FUZZ_K=%u)\n"
               "  expected: %.1500s\n  actual:   %.1500s\n",
               gMode, gRound, what, gChoice, expected.c_str(), actual.c_str());
  std::abort();
}

uint32_t Hash(const uint8_t* data, size_t size) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i)
    hash = (hash ^ data[i]) * 16777619u;
  return hash;
}

// Whether a storage is small enough to save, change and commit: a save or a
// commit visits every cell, and the dump must have shown all of it.
bool Small(c7_Storage& storage, const DumpInfo& info) {
  return !info.truncated && CountCells(storage, kMaxCells) <= kMaxCells;
}

// Whether the stream that input holds, if any, is small enough to be loaded
// from it (which copies every cell): it is looked at first as an image of
// the length its header gives, loaded as a stream's image is.
bool SmallStream(const Image& input) {
  if (input.size() < 8)
    return true;
  long length = (long)input[4] << 24 | (long)input[5] << 16 | (long)input[6] << 8 | input[7];
  if (length < 8 || length > (long)input.size())
    return true;
  Image image(input.begin(), input.begin() + length);
  c7_Storage storage(*new ImageStrategy(image, true, true), true, 0);
  return CountCells(storage, kMaxCells) <= kMaxCells;
}

// What a read-only open of an image shows.
struct Snapshot {
  std::string dump;
  bool damaged;
};

Snapshot Open(const Image& image, bool mapped) {
  c7_Storage storage(*new ImageStrategy(image, mapped), true, 0);
  Snapshot shot;
  shot.dump = DumpStorage(storage);
  shot.damaged = storage.IsDamaged();
  return shot;
}

// Values that make integer columns change width and strings and blobs their
// length, chosen by k. A subview gets a row more, with values one level down.
void SetValue(const c7_View& view, int row, int col, unsigned k, int depth) {
  static const int32_t kInts[] = {0, 1, -1, 7, 100, -129, 40000, 0x7FFFFFFF, -0x7FFFFFFF - 1};
  static const int64_t kLongs[] = {0, 3, -2, 0x123456789ABCLL, -0x7FFFFFFFFFFFFFFFLL - 1};
  char type = view.NthProperty(col).Type();
  unsigned char bytes[128];
  int length = 0;
  switch (type) {
    case 'I': {
      int32_t v = kInts[k % (sizeof kInts / sizeof kInts[0])];
      std::memcpy(bytes, &v, length = 4);
      break;
    }
    case 'L': {
      int64_t v = kLongs[k % (sizeof kLongs / sizeof kLongs[0])];
      std::memcpy(bytes, &v, length = 8);
      break;
    }
    case 'F': {
      float v = (float)(k % 1000) * 0.25f - 3;
      std::memcpy(bytes, &v, length = 4);
      break;
    }
    case 'D': {
      double v = (double)(k % 1000) * -1.5e100;
      std::memcpy(bytes, &v, length = 8);
      break;
    }
    case 'S':
    case 'B': {
      length = (int)(k * 37 % 110);
      for (int i = 0; i < length; ++i)
        bytes[i] = (unsigned char)('a' + (k + i) % 26);
      if (type == 'S')
        bytes[length++] = 0;
      else if (length > 3)
        bytes[2] = 0;
      break;
    }
    case 'V': {
      c7_Bytes item;
      view.GetItem(row, col, item);
      c7_Sequence* seq = nullptr;
      if (depth >= 2 || item.Size() < (int)sizeof seq)
        return;
      std::memcpy(&seq, item.Contents(), sizeof seq);
      c7_View sub(seq);
      if (sub.GetSize() >= kChangeRows || sub.NumProperties() == 0)
        return;
      int at = sub.Add(c7_Row());
      for (int c = 0; c < sub.NumProperties(); ++c)
        SetValue(sub, at, c, k + c, depth + 1);
      return;
    }
    default:
      return;
  }
  view.SetItem(row, col, c7_Bytes(bytes, length));
}

void FillRow(const c7_View& view, int row, unsigned k) {
  for (int col = 0; col < view.NumProperties(); ++col)
    SetValue(view, row, col, k + col, 0);
}

// One small change, chosen by k, to the first stored view (or a new view);
// false when that view is too large to change. Rows changed lie within
// what a dump shows.
bool Change(c7_Storage& storage, unsigned k) {
  c7_View root(storage);
  c7_View view;
  bool found = false;
  for (int col = 0; col < root.NumProperties() && !found; ++col)
    found = StoredView(root, col, view);
  if (!found || k % 7 == 6) {
    c7_View added = storage.GetAs("fzq[a:I,s:S,b:B,d:D,sub[x:L,t:S]]");
    FillRow(added, added.Add(c7_Row()), k);
    return true;
  }
  int rows = view.GetSize();
  if (rows > kChangeRows || (long)rows * view.NumProperties() > kChangeCells)
    return false;
  int shown = rows < kDumpRows ? rows : kDumpRows;
  switch (k % 7) {
    case 0:
    case 1:
      FillRow(view, view.Add(c7_Row()), k);
      break;
    case 2:
      view.InsertAt(0, c7_Row());
      FillRow(view, 0, k);
      break;
    case 3:
    case 4:
      if (rows == 0 || view.NumProperties() == 0)
        FillRow(view, view.Add(c7_Row()), k);
      else
        SetValue(view, (int)(k % shown), (int)(k / 7 % view.NumProperties()), k, 0);
      break;
    default:
      if (rows == 0)
        view.Add(c7_Row());
      else
        view.RemoveAt((int)(k % shown));
      break;
  }
  return true;
}

// Opens input in mode, reads it (it must show what the read-only open
// showed), then commits kRounds changes, each checked by opening the image
// again read-only, alternately with and without a map. In the second round
// the image fails or drops its writes from a write chosen by k on: a failed
// commit must say so, and the image must then hold the state before or after
// the commit. Where writes were dropped the process is taken to have died,
// and nothing follows.
void ChangeAndReopen(const Image& input, int mode, bool mapped, const Snapshot& readOnly,
                     unsigned k) {
  gMode = mode;
  gRound = -1;
  ImageStrategy* image = new ImageStrategy(input, mapped);
  c7_Storage storage(*image, true, mode);
  DumpInfo info;
  std::string committed = DumpStorage(storage, &info);
  bool damaged = storage.IsDamaged();
  Trace(damaged ? "loaded, damaged" : "loaded", committed);
  if (!damaged && !readOnly.damaged && committed != readOnly.dump)
    Fail("the image shows other contents than read-only", readOnly.dump, committed);
  if (damaged || !Small(storage, info))
    return;
  for (gRound = 0; gRound < kRounds; ++gRound) {
    if (!Change(storage, k + gRound * 3))
      return;
    std::string changed = DumpStorage(storage);
    Trace("changed", changed);
    bool stops = (k & 8) != 0;
    if (gRound == kFaultRound) {
      int first = 1 + (int)(k >> 4) % kFaultWrites;
      if (stops)
        image->StopFrom(first);
      else
        image->FailFrom(first);
    }
    bool ok = storage.Commit();
    bool faulty = image->FaultHit();
    image->Heal();
    if (storage.IsDamaged())
      // Found while the commit decoded what the dump did not read.
      return;
    if (faulty && !stops && ok)
      Fail("a commit whose write failed reports success", changed, "");
    if (!faulty || !stops) {
      std::string now = DumpStorage(storage);
      if (now != changed)
        Fail(ok ? "a commit changes what the storage shows"
                : "a failed commit changes what the storage shows",
             changed, now);
    }
    TraceImage(image->Bytes());
    Snapshot reopened = Open(image->Bytes(), mapped == (gRound % 2 == 0));
    Trace(ok ? "committed, reopened" : "commit failed, reopened", reopened.dump);
    if (ok && !faulty) {
      if (reopened.damaged)
        Fail("a committed image reopens damaged", changed, reopened.dump);
      if (reopened.dump != changed)
        Fail("a committed image reopens with other contents", changed, reopened.dump);
    } else {
      if (reopened.damaged)
        Fail("an interrupted commit leaves the image damaged", committed, reopened.dump);
      if (reopened.dump != committed && reopened.dump != changed)
        Fail("an interrupted commit leaves neither state", committed, reopened.dump);
      if (stops && faulty)
        return;
    }
    committed = reopened.dump;
  }
}

// A save to a stream loads back to the same contents, unless the save found
// damage in parts the dump did not read or passed the size limit (columns
// that share bytes in a damaged file are each saved in full).
void SaveAndLoad(c7_Storage& storage, const std::string& dump) {
  ImageStream out;
  bool saved = storage.SaveTo(out);
  if (storage.IsDamaged() || out.Overflowed())
    return;
  if (!saved)
    Fail("a save to a stream fails", dump, "");
  ImageStream in(out.Bytes());
  c7_Storage loaded;
  if (!loaded.LoadFrom(in))
    Fail("a saved stream does not load", dump, "");
  std::string again = DumpStorage(loaded);
  if (again != dump)
    Fail("a saved stream loads with other contents", dump, again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput)
    return 0;
  Image input(data, data + size);
  gChoice = kChoiceEnv != nullptr && *kChoiceEnv != 0
                ? (unsigned)std::strtoul(kChoiceEnv, nullptr, 10)
                : Hash(data, size);
  unsigned k = gChoice;

  // 1. Read-only; a file that is no stream is saved to one and loaded back.
  gMode = 0;
  gRound = -1;
  Snapshot readOnly;
  bool small;
  ImageStream stream(input);
  c7_Storage loaded;
  bool isStream = false;
  {
    c7_Storage storage(*new ImageStrategy(input, true), true, 0);
    DumpInfo info;
    readOnly.dump = DumpStorage(storage, &info);
    readOnly.damaged = storage.IsDamaged();
    Trace(readOnly.damaged ? "loaded, damaged" : "loaded", readOnly.dump);
    small = CountCells(storage, kMaxCells) <= kMaxCells;
    isStream = small && SmallStream(input) && loaded.LoadFrom(stream);
    if (!isStream && !readOnly.damaged && Small(storage, info))
      SaveAndLoad(storage, readOnly.dump);
  }

  // 2. Read-write or extend, as k chooses.
  if (small) {
    if ((k >> 24) & 1)
      ChangeAndReopen(input, 2, (k & 16) != 0, readOnly, k >> 8);
    else
      ChangeAndReopen(input, 1, true, readOnly, k);
  }

  // 3. A stream, saved and loaded again.
  gMode = 3;
  gRound = -1;
  if (small && isStream) {
    DumpInfo info;
    std::string dump = DumpStorage(loaded, &info);
    Trace("loaded from a stream", dump);
    if (Small(loaded, info))
      SaveAndLoad(loaded, dump);
  }
  return 0;
}
