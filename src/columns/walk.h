// The datafile's walk as the formats read and write it. A walk is a run of
// variable-length numbers, raw bytes (structure text) and column references
// (a size, then a position when the size is above 0). The persistence engine
// implements the reader, which also serves the old layout's stream of
// numbers and references; the save walk implements the writer.
#ifndef QV_COLUMNS_WALK_H
#define QV_COLUMNS_WALK_H

#include "columns/column_file.h"

class c7_Column;

// Every datafile starts with its 8-byte header; no column lies in it.
const long kDatafileHeaderSize = 8;

// The failure value of a load whose walk bytes or old-layout column data
// turned out damaged: impossible counts, numbers running past the end of the
// walk, column references outside the datafile, column sizes that fit no
// item width, structure text that does not describe itself.
const int kDamagedDatafile = -2;

class c7_WalkReader : public c7_ColumnFile {
 public:
  // Where the bytes that the current state may use end, from the datafile's
  // first byte: column references past it are damage.
  virtual long DataLimit() const = 0;
  // The bytes the datafile holds: those of the map, or of the file when
  // there is none.
  virtual long DatafileSize() const = 0;
  // A read failed or the load was found damaged.
  virtual bool Failed() const = 0;
  // Records that bytes read are damaged (failure kDamagedDatafile).
  virtual void SetDamaged() = 0;

  // The old layout: one number, one column reference (the column is pointed
  // at it), and up to length raw bytes (answers the count read). Reading past
  // the end of the file gives zeros and marks the load damaged.
  virtual long FetchOldValue() = 0;
  virtual void FetchOldLocation(c7_Column& column) = 0;
  virtual int OldRead(unsigned char* buffer, int length) = 0;

 protected:
  ~c7_WalkReader() = default;
};

class c7_WalkWriter {
 public:
  // The file's fixed-width values are in the other byte order.
  virtual bool IsFlipped() const = 0;
  // Saving to a stream: every column is written.
  virtual bool Serializing() const = 0;
  // Makes column receive the walk's numbers and bytes (null drops them) and
  // returns the previous walk buffer; pending bytes go to the previous one.
  virtual c7_Column* SetWalkBuffer(c7_Column* column) = 0;
  // Appends value to the walk in the variable-length encoding.
  virtual void StoreValue(long value) = 0;
  // Appends length raw bytes to the walk.
  virtual void Write(const void* bytes, int length) = 0;
  // Stores the column's reference in the walk and places or writes the
  // column. True when the column counted as changed.
  virtual bool CommitColumn(c7_Column& column) = 0;

 protected:
  c7_WalkWriter() = default;
  ~c7_WalkWriter() = default;
  c7_WalkWriter(const c7_WalkWriter&) = delete;
  c7_WalkWriter& operator=(const c7_WalkWriter&) = delete;
};

#endif
