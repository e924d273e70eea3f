// Helpers for the walk tests: building trees of handler sequences, saving a
// root in the stream layout, loading a root from datafile bytes in both
// layouts, and dumping a tree so that two trees can be compared as text.
#ifndef QV_TESTS_COLUMNS_WALK_SUPPORT_H
#define QV_TESTS_COLUMNS_WALK_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "formats/handler_seq.h"
#include "qv/strategy.h"
#include "qv/stream.h"

using Bytes = std::vector<uint8_t>;

// A stream that collects what is written and reads back what it was given.
class ByteStream : public c7_Stream {
 public:
  explicit ByteStream(const Bytes& bytes = Bytes()) : _bytes(bytes) {}
  int Read(void* buffer, int length) override;
  bool Write(const void* buffer, int length) override;
  const Bytes& Data() const { return _bytes; }

 private:
  Bytes _bytes;
  size_t _readPos = 0;
};

// A file in memory: reads and writes at any position, counting the writes.
class MemoryFile : public c7_Strategy {
 public:
  explicit MemoryFile(const Bytes& bytes = Bytes()) : _bytes(bytes) {}
  bool IsValid() const override { return true; }
  int DataRead(long pos, void* buffer, int length) override;
  void DataWrite(long pos, const void* buffer, int length) override;
  void DataCommit(long) override {}
  long FileSize() override { return (long)_bytes.size(); }
  bool FreshGeneration() override { return false; }

  const Bytes& Data() const { return _bytes; }
  int Writes() const { return _writes; }

 private:
  Bytes _bytes;
  int _writes = 0;
};

// A file in memory with a map of its own, a copy of its bytes. Remap maps
// the file anew at another address and overwrites the old map's bytes, so
// that a column still pointing there reads garbage.
class MappedFile : public MemoryFile {
 public:
  explicit MappedFile(const Bytes& bytes);
  void Remap();

 private:
  Bytes _map;
  Bytes _oldMap;
};

// A root in memory (no engine) with the given structure text.
c7_HandlerSeq* NewMemoryRoot(const char* structure);
// Releases a root made by NewMemoryRoot or by a Loaded.
void ReleaseRoot(c7_HandlerSeq* root);

// The whole tree written in the stream layout (header, columns, root walk,
// trailer) by a save walk with full scan.
Bytes SaveToBytes(c7_HandlerSeq& root);

// A read-only engine on an in-memory image of a datafile, with its root.
class Loaded {
 public:
  // With mapped set the image is its own map; otherwise columns read it
  // through a file in memory.
  explicit Loaded(const Bytes& image, bool mapped = true);
  // On a strategy of the caller's, which the engine then owns.
  explicit Loaded(c7_Strategy* strategy);
  ~Loaded();
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;

  // Prepares the root from walk bytes as given (they need not lie in the
  // image; the columns they name must).
  bool PrepareWalk(const Bytes& walk);
  // Prepares the root from the root walk named by the image's commit tail.
  bool PrepareFromTrailer();
  // Loads the image through the engine, in whichever layout it has.
  void LoadAll();

  c7_HandlerSeq& Root() const { return *_root; }
  c7_Persist& Engine() const { return *_persist; }
  c7_Strategy& Strategy() const { return *_strategy; }
  int Failure() const { return _strategy->Failure(); }

 private:
  c7_Strategy* _strategy;
  c7_Persist* _persist;
  c7_HandlerSeq* _root;

  void Start();
};

// Numbers in the variable-length encoding of walks.
Bytes Num(long value);
// A column reference: the size, and the position when the size is above 0.
Bytes Ref(long size, long pos);
Bytes Text(const std::string& text);
Bytes Cat(std::initializer_list<Bytes> parts);
// Reads one number of bytes at p (bounded by end), advancing p.
long PullNum(const uint8_t*& p, const uint8_t* end);

// A datafile image of the current layout: header, body at position 8, then
// a trailer naming the root walk, which is placed after the body. Positions
// in the body are therefore 8 plus their offset into it.
Bytes NewLayoutImage(const Bytes& body, const Bytes& rootWalk);

// Every described column of every row as text, subviews recursively: the
// structure, then per row the values as hex (subviews in braces). Reading it
// touches every cell; rows beyond maxRows of any sequence are left out.
std::string DumpTree(c7_HandlerSeq& seq, int maxRows = 1 << 30);

// Value bytes for the handlers.
c7_Bytes IntValue(int32_t v);
c7_Bytes LongValue(int64_t v);
c7_Bytes FloatValue(float v);
c7_Bytes DoubleValue(double v);
c7_Bytes TextValue(const std::string& text);
c7_Bytes BlobValue(const std::string& bytes);

#endif
