// c7_ColumnFile: what a column needs from the datafile it belongs to. The
// persistence engine implements it; columns know nothing else of the file.
#ifndef QV_COLUMNS_COLUMN_FILE_H
#define QV_COLUMNS_COLUMN_FILE_H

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

 protected:
  c7_ColumnFile() = default;
  ~c7_ColumnFile() = default;
  c7_ColumnFile(const c7_ColumnFile&) = delete;
  c7_ColumnFile& operator=(const c7_ColumnFile&) = delete;
};

#endif
