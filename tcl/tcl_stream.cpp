// The stream over a Tcl channel: reads and writes go straight to the channel,
// whose translation the caller has set to binary.
#include "tcl_stream.h"

c7_TclStream::c7_TclStream(Tcl_Channel channel) : _channel(channel) {}

c7_TclStream::~c7_TclStream() {}

int c7_TclStream::Read(void* buffer, int length) {
  return Tcl_Read(_channel, (char*)buffer, length);
}

bool c7_TclStream::Write(const void* buffer, int length) {
  return Tcl_Write(_channel, (const char*)buffer, length) >= 0;
}

bool c7_TclStream::Flush() {
  return Tcl_Flush(_channel) == TCL_OK;
}
