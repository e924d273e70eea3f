// c7_TclStream: a stream over a Tcl channel, through which a storage is saved
// to and loaded from any channel a script opens (files, sockets, pipes).
#ifndef QVTCL_TCL_STREAM_H
#define QVTCL_TCL_STREAM_H

#include <tcl.h>

#include "qv/stream.h"

class c7_TclStream : public c7_Stream {
 public:
  // Works on channel, which stays open and owned by the caller.
  explicit c7_TclStream(Tcl_Channel channel);
  ~c7_TclStream() override;

  // The number of bytes read, 0 at the end, negative on a channel error.
  int Read(void* buffer, int length) override;
  // True when the channel accepted the bytes; a buffered channel may report
  // a failure only on a later write or on Flush.
  bool Write(const void* buffer, int length) override;
  // Writes out what the channel still buffers; true when that succeeded.
  bool Flush();

  c7_TclStream(const c7_TclStream&) = delete;
  c7_TclStream& operator=(const c7_TclStream&) = delete;

 private:
  Tcl_Channel _channel;
};

#endif
