// c7_ColumnFile: what a column needs from the datafile it belongs to. The
// persistence engine implements it; columns know nothing else of the file.
#ifndef QV_COLUMNS_COLUMN_FILE_H
#define QV_COLUMNS_COLUMN_FILE_H

class c7_Column;

class c7_ColumnFile {
 public:
  // The datafile's bytes as mapped into memory, from the datafile's first
  // byte on, and their number; null and 0 when the file is not mapped.
  virtual const unsigned char* MappedBytes() const = 0;
  virtual long MappedSize() const = 0;
  // Reads length bytes at datafile position pos into buffer and answers the
  // number read. A read that fails or comes up short is recorded as a
  // failure of the file.
  virtual int ReadAt(long pos, void* buffer, int length) = 0;
  // Marks [pos, pos + length) of the datafile as used by a column.
  virtual void OccupySpace(long pos, long length) = 0;
  // The datafile's fixed-width values are in the other byte order.
  virtual bool BytesFlipped() const = 0;

  // Differences kept aside: a column whose position is below 0 holds the
  // difference whose id is the complement of that position. LookupAside
  // answers where a column of size bytes that holds difference id takes its
  // base bytes from (the difference is then applied to them with
  // ApplyAside): a datafile position, or 0 when there are none to take (the
  // column was never stored, or the bytes would reach past the datafile),
  // so that the column starts from zeros; -1 when the file knows no such
  // difference. A file without differences knows none.
  virtual long LookupAside(int /*id*/, long /*size*/) { return -1; }
  virtual void ApplyAside(int /*id*/, c7_Column& /*column*/) {}

 protected:
  c7_ColumnFile() = default;
  ~c7_ColumnFile() = default;
  c7_ColumnFile(const c7_ColumnFile&) = delete;
  c7_ColumnFile& operator=(const c7_ColumnFile&) = delete;
};

#endif
