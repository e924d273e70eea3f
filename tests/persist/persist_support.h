// Test seams for the persistence engine: an in-memory file whose writes can
// stop (a crash) or fail (a bad disk) at the k-th operation, a memory stream
// that can refuse writes, and a dump of a whole storage for comparisons.
#ifndef QV_TESTS_PERSIST_SUPPORT_H
#define QV_TESTS_PERSIST_SUPPORT_H

#include <string>
#include <vector>

#include "qv/storage.h"
#include "qv/strategy.h"
#include "qv/stream.h"
#include "qv/view.h"

using Image = std::vector<unsigned char>;

// A file in memory. Reads see every write made so far ("written"); what a
// successful flush covered is "durable". Operations (writes and flushes) are
// counted from 1: with StopAfter(k) the k-th write and all later ones are
// dropped silently, as when the process dies; with FailFrom(k) the k-th
// operation and all later ones fail, and a failing flush loses every write
// since the last good one. CutWrite(k, keep, stop) stores only the first keep
// bytes of the k-th write and then stops (a crash inside the write) or fails
// that write alone (a full disk); FailFlush(k, lose) fails only the k-th
// flush, losing the writes since the last good one or keeping them (they
// reached the disk anyway). A write over bytes the file already holds that
// lies within one 512-byte sector lands whole or not at all, as on a disk.
// FakeSize makes FileSize report a larger file. Writes past 256 MiB fail.
class TestStrategy : public c7_Strategy {
 public:
  explicit TestStrategy(const Image& image = Image());

  bool IsValid() const override { return true; }
  int DataRead(long pos, void* buffer, int length) override;
  void DataWrite(long pos, const void* buffer, int length) override;
  void DataCommit(long limit) override;
  long FileSize() override;
  bool FreshGeneration() override { return false; }

  void StopAfter(int k) { _stopAt = k; }
  void FailFrom(int k) { _failAt = k; }
  void CutWrite(int k, int keep, bool stop) {
    _cutAt = k;
    _cutKeep = keep;
    _cutStops = stop;
  }
  void FailFlush(int k, bool lose) {
    _failFlushAt = k;
    _flushLoses = lose;
  }
  void FakeSize(long size) { _fakeSize = size; }
  // Lifts every fault set so far; the counts go on.
  void Heal();

  int Writes() const { return _writes; }
  int Flushes() const { return _flushes; }
  int Operations() const { return _operations; }
  // The length of every write so far, in order.
  const std::vector<int>& WriteLengths() const { return _lengths; }
  const Image& Written() const { return _written; }
  const Image& Durable() const { return _durable; }
  bool Stopped() const { return _stopped; }

  static const long kSector = 512;

 private:
  bool Refused();
  bool IsAtomic(long at, int length) const;

  Image _written;
  Image _durable;
  std::vector<int> _lengths;
  int _writes = 0;
  int _flushes = 0;
  int _operations = 0;
  int _stopAt = 0;
  int _failAt = 0;
  int _cutAt = 0;
  int _cutKeep = 0;
  bool _cutStops = false;
  int _failFlushAt = 0;
  bool _flushLoses = false;
  long _fakeSize = -1;
  bool _stopped = false;
};

// A stream over bytes in memory; with FailAfter(n) writes fail once n bytes
// were written.
class MemoryStream : public c7_Stream {
 public:
  explicit MemoryStream(const Image& bytes = Image()) : _bytes(bytes) {}
  int Read(void* buffer, int length) override;
  bool Write(const void* buffer, int length) override;

  void FailAfter(long n) { _failAfter = n; }
  const Image& Bytes() const { return _bytes; }

 private:
  Image _bytes;
  size_t _readPos = 0;
  long _failAfter = -1;
};

// Every view, row and value of a storage as text: the structure, then each
// value by type (subviews recursively, blobs as hex), so that two storages
// with equal contents give equal text. Reading it touches every cell, or the
// first maxRows rows of every view.
std::string DumpStorage(c7_Storage& storage, int maxRows = 1 << 30);
std::string DumpView(const c7_View& view, int maxRows = 1 << 30);

// The dump of image opened read-only, as a new process would see the file;
// damaged, when given, says whether it opened damaged.
std::string Reopen(const Image& image, bool* damaged = nullptr);

// A read-only storage on a snapshot of a file's bytes: a look at a file that
// a writer in this process still holds open, which keeps other opens out.
c7_Storage SnapshotOf(const std::string& path);

// The bytes of a file, and a file of those bytes.
Image ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const Image& bytes);
// A fresh path in a per-test temporary folder.
std::string TempPath(const std::string& name);

Image ToImage(const char* hex);

// A database with every type: "all" (I, L, F, D, S, B with zero bytes, a
// nested subview), "tree" (recursive subviews), "empty" (no rows) and "big"
// (blobs and strings above the memo threshold). seed varies the values.
void FillSample(c7_Storage& storage, int rows, unsigned seed);
// Changes some values of a sample database (step chooses which).
void ChangeSample(c7_Storage& storage, int step);

// A file of the old layout: the header at 0 with the root position 16
// little-endian; from there 0, the text "v[x:I,s:S]" (10 bytes), then v's
// numbers: its row count 2, x's column (2 bytes at 8: one byte per item,
// values 7 and 9) and s's strings (6 bytes at 10: "ab\0cd\0").
Image OldLayoutSample();

#endif
