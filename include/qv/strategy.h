// c7_Strategy: byte-level access to a datafile for the persistence engine and
// the columns: positioned reads and writes, flushing, the size, and an optional
// read-only map of the data. Also finds a datafile inside a file (EndOfData).
#ifndef QV_STRATEGY_H
#define QV_STRATEGY_H

#include <cstdio>

#include "qv/stream.h"

// The base strategy has no file: every read and write fails and is counted in
// Failure(). It serves in-memory storages. Derived strategies keep the map,
// the data size and the failure in the protected fields below.
class c7_Strategy {
 public:
  c7_Strategy();
  virtual ~c7_Strategy();

  // Whether the strategy can reach data at all.
  virtual bool IsValid() const;
  // Reads up to length bytes at BaseOffset() + pos; returns the number read,
  // or -1 when positioning fails.
  virtual int DataRead(long pos, void* buffer, int length);
  // Writes length bytes at BaseOffset() + pos; failures accumulate in
  // Failure().
  virtual void DataWrite(long pos, const void* buffer, int length);
  // Flushes all written bytes; a limit above 0 says that a commit ended and the
  // datafile is now limit bytes long.
  virtual void DataCommit(long limit);
  // Drops the current map and, where possible, maps the file again.
  virtual void ResetFileMapping();
  // The current size of the underlying data in bytes, or -1 on failure.
  virtual long FileSize();
  // Whether the data is new, with no earlier generation to keep.
  virtual bool FreshGeneration();

  // Makes base the file position of the datafile's byte 0; the map keeps
  // pointing at the same file bytes.
  void SetBase(long base);
  // Reads the marks backwards from end (or from FileSize() when end is below
  // 0) and returns the file position where the datafile's data ends, or -1
  // when there is no datafile. With end 0 or more the base offset, map and
  // root are moved to the datafile found; BytesFlipped() is always updated.
  long EndOfData(long end);

  // The datafile was written in the other byte order.
  bool BytesFlipped() const { return _bytesFlipped; }
  // 0 when no error occurred; see the derived classes for other values.
  int Failure() const { return _failure; }
  // Where the datafile's byte 0 lies in memory, or null without a map.
  const unsigned char* MapStart() const { return _mapStart; }
  // The number of mapped bytes from MapStart() on.
  int DataSize() const { return _dataSize; }
  // File position of the datafile's byte 0; all positions are relative to it.
  int BaseOffset() const { return _baseOffset; }
  // Position of the root structure walk found by EndOfData, relative to
  // BaseOffset().
  int RootPos() const { return _rootPos; }
  // Length of that walk; negative for a file in the old layout.
  int RootLen() const { return _rootLen; }

  // Replaces the failure value (0 clears it).
  void SetFailure(int failure) { _failure = failure; }
  // Records the byte order of the datafile, for reading and for writing.
  void SetBytesFlipped(bool flipped) { _bytesFlipped = flipped; }
  // Records the root walk of the datafile at the base, as EndOfData does.
  void SetRoot(int pos, int len) {
    _rootPos = pos;
    _rootLen = len;
  }
  // Makes the size bytes from start the map of the datafile's bytes from the
  // base on; a null start leaves no map but still sets the data size.
  void SetMap(const unsigned char* start, int size) {
    _mapStart = start;
    _dataSize = size;
  }

  c7_Strategy(const c7_Strategy&) = delete;
  c7_Strategy& operator=(const c7_Strategy&) = delete;

 protected:
  // What the accessors above return; derived strategies keep the map, the
  // data size and the failure up to date.
  bool _bytesFlipped;
  int _failure;
  const unsigned char* _mapStart;
  int _dataSize;
  int _baseOffset;
  int _rootPos;
  int _rootLen;
};

// A strategy on a C library file, mapped read-only and shared. Failure() holds
// the ferror value of the last failing call.
//
// A file opened by DataOpen carries advisory locks, held until it is closed,
// that keep away every other open its commits could harm, in this process or
// in another: a read-write open (mode 1) excludes all other opens; an extend
// open (mode 2) excludes other writers (modes 1 and 2) but admits readers;
// read-only opens (mode 0) admit each other and one extend writer. A file
// handed to the constructor is not locked: its owner answers for sharing it.
class c7_FileStrategy : public c7_Strategy {
 public:
  // Uses file (not owned, may be null) and maps it at once.
  explicit c7_FileStrategy(FILE* file = nullptr);
  ~c7_FileStrategy() override;

  bool IsValid() const override;
  int DataRead(long pos, void* buffer, int length) override;
  void DataWrite(long pos, const void* buffer, int length) override;
  // Flushes, then makes the written bytes durable on disk before returning;
  // with a limit above 0 the file is mapped anew.
  void DataCommit(long limit) override;
  void ResetFileMapping() override;
  long FileSize() override;
  bool FreshGeneration() override;

  // Opens name for the storage mode (0 read-only, 1 read-write, 2 extend).
  // True when an existing file was opened; a missing file is created in modes
  // above 0, which leaves the strategy valid but answers false. Anything but a
  // regular file is refused, and so is a file whose locks conflict with the
  // mode: such an open fails at once, without waiting, and IsLocked() says so.
  // A file opened before is closed first.
  virtual bool DataOpen(const char* name, int mode);
  // The last DataOpen failed because another open of the file holds a lock
  // that conflicts with the mode asked for.
  bool IsLocked() const;

  static const int kWriteChunk = 4096;

 private:
  // Stores the file's error indicator (at least 1) in _failure and clears it.
  void _RecordFailure();

  FILE* _file;
  FILE* _cleanup;
  // The whole-file mapping as returned by mmap, for unmapping.
  void* _mapping;
  long _mappingSize;
  // Bytes were written since the last sync to disk.
  bool _unsynced;
  // The last DataOpen was refused by another open's lock.
  bool _locked;
  // Bytes are copied here before writing: the source may lie in the map.
  unsigned char _writeCopy[kWriteChunk];
};

// Either a sequential writer to a stream (saving a storage), or an in-memory
// datafile image that doubles as its own map (loading from a stream).
class c7_StreamStrategy : public c7_Strategy {
 public:
  // An image of size bytes, mapped at once; positions index the buffer.
  explicit c7_StreamStrategy(long size);
  // Writes go to stream (not owned) in call order; positions are ignored.
  explicit c7_StreamStrategy(c7_Stream* stream);
  ~c7_StreamStrategy() override;

  bool IsValid() const override;
  int DataRead(long pos, void* buffer, int length) override;
  void DataWrite(long pos, const void* buffer, int length) override;
  // The end of the bytes read or written so far.
  long FileSize() override;

 private:
  c7_Stream* _stream;
  unsigned char* _buffer;
  int _bufferLength;
  int _position;
};

#endif
