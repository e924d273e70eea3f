// c7_FileMark: the 8-byte marks of a datafile, its header at the front and
// the skip and commit tails of its trailer. The byte layouts are documented
// beside the constructors in filemark.cpp.
#ifndef QV_PERSIST_FILEMARK_H
#define QV_PERSIST_FILEMARK_H

class c7_FileMark {
 public:
  static const int kSize = 8;
  // The 16-bit value the header starts with, in the writer's byte order.
  static const int kHeaderMagic = 0x4C4A;
  static const int kHeaderByte = 0x1A;
  static const int kExtendByte = 0x0A;
  static const int kOldFlag = 0x80;
  static const int kNoHeaderFlag = 0x40;
  static const int kTailByte = 0x80;
  // The largest root walk a commit tail can name (24 bits).
  static const long kMaxTailCount = 0xFFFFFF;

  // Uninitialised, to be read into.
  c7_FileMark() {}
  // A header: pos is the datafile's length; flipped writes the magic in the
  // other byte order; extend marks an extend head (byte 2 0x0A).
  c7_FileMark(long pos, bool flipped, bool extend);
  // A pending header: the header of a first commit that has not switched
  // yet. It differs from the real header only in its 0x40 flag, which makes
  // it no header to every reader, so that rewriting it as the header is a
  // change of one byte that no torn write can garble.
  static c7_FileMark Pending(long pos, bool flipped);
  // A tail: count len (24 bits) and offset pos. A skip tail has len 0.
  c7_FileMark(long pos, int len);

  // Bytes 4 to 7, big-endian and little-endian (the old layout's root).
  long Offset() const;
  long OldOffset() const;
  // Bytes 1 to 3 of a tail, big-endian.
  long Count() const;

  // "J" or "L" followed by its partner, then 0x1A and no 0x40 flag.
  bool IsHeader() const;
  bool IsOldHeader() const;
  // A header whose flags byte is one a writer writes: 0, or 0x80 for the
  // header that an old-layout file keeps after commits in extend mode.
  bool HoldsTogether() const;
  // A header of the current layout (flags 0) or a pending one (flag 0x40).
  bool IsNewHeader() const;
  bool IsPendingHeader() const;
  // An extend head: a header-shaped mark with byte 2 0x0A whose offset is
  // the length of the part a commit appended.
  bool IsExtendHead() const;
  // The header was written in the other byte order.
  bool IsFlipped() const;
  // A skip tail: 0x80 with count 0, or 0x90 to 0x9F with any count; the
  // offset is above 0.
  bool IsSkipTail() const;
  // A commit tail: 0x80, a count above 0 and an offset above 0.
  bool IsCommitTail() const;
  // For a commit tail: the root walk it names lies after the header and ends
  // no later than skip, the skip tail before it, whose offset is its own
  // place after the header.
  bool WalkFitsBefore(const c7_FileMark& skip) const;
  // The count bytes at bytes (any number from 0 on, even fewer than a mark)
  // begin a pending header in either byte order; only its first four bytes,
  // the magic, the header byte and the 0x40 flag, are compared.
  static bool StartsPendingHeader(const unsigned char* bytes, int count);

  unsigned char* Bytes() { return _data; }
  const unsigned char* Bytes() const { return _data; }

 private:
  void PutBigEndian(long value);

  unsigned char _data[kSize];
};

#endif
