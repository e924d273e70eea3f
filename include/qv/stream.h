// c7_Stream: a sequential byte source and sink, used to save a storage to and
// load it from something other than a datafile. c7_FileStream works on a C
// library file.
#ifndef QV_STREAM_H
#define QV_STREAM_H

#include <cstdio>

class c7_Stream {
 public:
  virtual ~c7_Stream() {}
  // Reads up to length bytes; returns the number read, 0 at the end.
  virtual int Read(void* buffer, int length) = 0;
  // Writes length bytes; true when all of them were written.
  virtual bool Write(const void* buffer, int length) = 0;
};

class c7_FileStream : public c7_Stream {
 public:
  // Works on stream; with owned set the stream is closed on destruction.
  c7_FileStream(FILE* stream, bool owned);
  ~c7_FileStream() override;

  int Read(void* buffer, int length) override;
  bool Write(const void* buffer, int length) override;

  c7_FileStream(const c7_FileStream&) = delete;
  c7_FileStream& operator=(const c7_FileStream&) = delete;

 private:
  FILE* _stream;
  bool _owned;
};

#endif
