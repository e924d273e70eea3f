// SiasStrategy: a byte-level strategy whose data is the bytes value of one row
// of a view inside another storage. Blob channels stream values through it,
// and a storage opened on it keeps a whole database inside one value.
#ifndef QVTCL_CHANNEL_STRATEGY_H
#define QVTCL_CHANNEL_STRATEGY_H

#include "qv.h"

class SiasStrategy : public c7_Strategy {
 public:
  // The value of memo in row of view, which lies in storage. The strategy
  // keeps a handle on storage, so it stays open while the strategy lives.
  // When storage is mapped and the value lies whole in its map, the strategy
  // maps exactly those bytes, so that a storage opened on it reads the value
  // in place; that map goes with the first write and whenever it is reset.
  SiasStrategy(c7_Storage& storage, const c7_View& view, const c7_BytesProp& memo, int row);
  ~SiasStrategy() override;

  // Whether the row is one of the view's rows.
  bool IsValid() const override;
  // Reads up to length bytes from pos (-1: the current position) on and
  // moves the position past them; fewer than length at the end of the value.
  int DataRead(long pos, void* buffer, int length) override;
  // Writes length bytes at pos (-1: the current position), growing the value
  // as needed, and moves the position past them. A failed write adds 1 to
  // Failure() and leaves the position.
  void DataWrite(long pos, const void* buffer, int length) override;
  // A limit above 0 makes the value at least limit bytes long; nothing is cut.
  void DataCommit(long limit) override;
  // Forgets the map: the value is read through DataRead from now on.
  void ResetFileMapping() override;
  // The value's current size; -1 when the row is gone.
  long FileSize() override;
  // Makes pos the current position.
  virtual void DataSeek(long pos);

  int Position() const { return position; }

 protected:
  // Lets go of the storage and the view, so that a strategy whose value can
  // no longer be reached does not keep its storage open. Afterwards the
  // strategy is not valid.
  void Release();
  // Makes the value at least size bytes long, zero bytes at its end; false
  // when it cannot grow that far.
  bool FillTo(long size);

  c7_Storage storage;
  c7_View view;
  c7_BytesProp memo;
  int row;
  int position;
};

#endif
