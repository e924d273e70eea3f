// Helpers for the walk tests.
#include "walk_support.h"

#include <cstdio>
#include <cstring>

#include "columns/column.h"
#include "model/field.h"
#include "persist/persist.h"
#include "persist/savecontext.h"

// Gives the tests streams and files held in memory, plus the means to build a tree, save it, load
// it again and print it as text. SaveToBytes drives a save walk into a ByteStream, and the
// resulting image goes to a Loaded, whose Start ties strategy, engine and root together. The root
// is empty until PrepareWalk, PrepareFromTrailer or LoadAll fills it, and DumpTree then gives text
// to compare. Walks can also be composed by hand from Num, Ref, Text and Cat, and NewLayoutImage
// wraps them in the header and trailer that PrepareFromTrailer reads.
int ByteStream::Read(void* buffer, int length) {
  size_t left = _bytes.size() - _readPos;
  size_t count = (size_t)length < left ? (size_t)length : left;
  if (count > 0)
    memcpy(buffer, _bytes.data() + _readPos, count);
  _readPos += count;
  return (int)count;
}

bool ByteStream::Write(const void* buffer, int length) {
  const uint8_t* bytes = (const uint8_t*)buffer;
  _bytes.insert(_bytes.end(), bytes, bytes + length);
  return true;
}

int MemoryFile::DataRead(long pos, void* buffer, int length) {
  if (pos < 0 || pos > (long)_bytes.size())
    return -1;
  // A read that crosses the end is cut short: with 10 bytes, position 8 and length 4 it gives 2.
  // Position 10 gives 0, and only a position beyond that gives -1.
  long count = (long)_bytes.size() - pos;
  if (count > length)
    count = length;
  if (count > 0)
    memcpy(buffer, _bytes.data() + pos, count);
  return (int)count;
}

void MemoryFile::DataWrite(long pos, const void* buffer, int length) {
  ++_writes;
  // A write past the end grows the file, and resize fills a gap before pos with zeros.
  if (pos + length > (long)_bytes.size())
    _bytes.resize(pos + length);
  memcpy(_bytes.data() + pos, buffer, length);
}

MappedFile::MappedFile(const Bytes& bytes) : MemoryFile(bytes), _map(bytes) {
  _mapStart = _map.data();
  _dataSize = (int)_map.size();
}

void MappedFile::Remap() {
  // The swap keeps the former buffer allocated, so a pointer into it still reads memory that
  // exists, now filled with 0xEE. Freeing it instead would make such a read undefined.
  _oldMap.swap(_map);
  memset(_oldMap.data(), 0xEE, _oldMap.size());
  _map = Data();
  _mapStart = _map.data();
  _dataSize = (int)_map.size();
}

c7_HandlerSeq* NewMemoryRoot(const char* structure) {
  c7_HandlerSeq* root = new c7_HandlerSeq(nullptr);
  // This is the reference that ReleaseRoot drops.
  root->IncRef();
  root->DefineRoot();
  root->DefineStructure(structure, (int)strlen(structure), false);
  return root;
}

void ReleaseRoot(c7_HandlerSeq* root) {
  root->DecRef();
}

Bytes SaveToBytes(c7_HandlerSeq& root) {
  ByteStream stream;
  c7_StreamStrategy image(&stream);
  c7_SaveContext ctx(image, true, 0, nullptr);
  c7_Bytes scratch;
  ctx.SaveIt(root, nullptr, scratch);
  return stream.Data();
}

Loaded::Loaded(const Bytes& image, bool mapped) {
  if (mapped) {
    c7_StreamStrategy* strategy = new c7_StreamStrategy((long)image.size());
    if (!image.empty())
      strategy->DataWrite(0, image.data(), (int)image.size());
    _strategy = strategy;
  } else {
    _strategy = new MemoryFile(image);
  }
  Start();
}

Loaded::Loaded(c7_Strategy* strategy) : _strategy(strategy) {
  Start();
}

void Loaded::Start() {
  // The engine is told to own the strategy, so a strategy passed in by a test must come from new.
  // It has to exist before the root, which is constructed on it.
  _persist = new c7_Persist(*_strategy, true, 0);
  _root = new c7_HandlerSeq(_persist);
  _root->IncRef();
  _root->DefineRoot();
  _persist->SetRoot(_root);
}

Loaded::~Loaded() {
  _root->DecRef();
}

bool Loaded::PrepareWalk(const Bytes& walk) {
  const unsigned char* p = walk.data();
  return _root->Prepare(&p, p + walk.size(), true);
}

bool Loaded::PrepareFromTrailer() {
  // 24 bytes are the 8 of the header and the 16 of the trailer, the least an image can have. The
  // tail is read through the map, so a strategy without one is turned down.
  if (!_strategy->MapStart() || _strategy->DataSize() < 24)
    return false;
  const unsigned char* tail = _strategy->MapStart() + _strategy->DataSize() - 8;
  // The length has 24 bits and the position 32, high byte first: 00 00 0B and 00 00 00 12 name 11
  // bytes at 18.
  long length = (tail[1] << 16) | (tail[2] << 8) | tail[3];
  long pos = ((long)tail[4] << 24) | (tail[5] << 16) | (tail[6] << 8) | tail[7];
  if (pos < 8 || pos + length > _strategy->DataSize())
    return false;
  const unsigned char* p = _strategy->MapStart() + pos;
  return _root->Prepare(&p, p + length, true);
}

void Loaded::LoadAll() {
  _persist->LoadAll();
}

Bytes Num(long value) {
  unsigned char buffer[10];
  unsigned char* p = buffer;
  // PushValue moves p past what it wrote, so buffer to p is exactly the encoded number.
  c7_Column::PushValue(p, value);
  return Bytes(buffer, p);
}

Bytes Ref(long size, long pos) {
  // A size of 0 stands alone, because a reader takes no position after it: Ref(5, 8) is two
  // numbers, Ref(0, 8) one.
  return size > 0 ? Cat({Num(size), Num(pos)}) : Num(size);
}

Bytes Text(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

long PullNum(const uint8_t*& p, const uint8_t* end) {
  bool damaged = false;
  return c7_Column::PullValue(p, end, damaged);
}

namespace {

void PutBigEndian(Bytes& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back((uint8_t)(value >> shift));
}

// The hex form of bytes.
std::string Hex(const void* data, int length) {
  std::string out;
  const uint8_t* bytes = (const uint8_t*)data;
  char pair[3];
  for (int i = 0; i < length; ++i) {
    snprintf(pair, sizeof pair, "%02x", bytes[i]);
    out += pair;
  }
  return out;
}

}  // namespace

Bytes NewLayoutImage(const Bytes& body, const Bytes& rootWalk) {
  // With a body of 2 bytes and a walk of 11, the walk lies at 10, the trailer at 21, and the total
  // is 37.
  uint32_t walkPos = 8 + (uint32_t)body.size();
  uint32_t skipPos = walkPos + (uint32_t)rootWalk.size();
  uint32_t total = skipPos + 16;
  Bytes image = {0x4A, 0x4C, 0x1A, 0x00};
  PutBigEndian(image, total);
  image.insert(image.end(), body.begin(), body.end());
  image.insert(image.end(), rootWalk.begin(), rootWalk.end());
  image.insert(image.end(), {0x80, 0, 0, 0});
  PutBigEndian(image, skipPos);
  image.push_back(0x80);
  image.push_back((uint8_t)(rootWalk.size() >> 16));
  image.push_back((uint8_t)(rootWalk.size() >> 8));
  image.push_back((uint8_t)rootWalk.size());
  PutBigEndian(image, walkPos);
  return image;
}

std::string DumpTree(c7_HandlerSeq& seq, int maxRows) {
  std::string out;
  const char* description = seq.Description();
  out += description != nullptr ? description : "-";
  out += "|";
  int rows = seq.NumRows() < maxRows ? seq.NumRows() : maxRows;
  for (int r = 0; r < rows; ++r) {
    out += "(";
    for (int c = 0; c < seq.NumFields(); ++c) {
      if (c > 0)
        out += ",";
      if (seq.IsNested(c)) {
        // The recursion also ends for a structure that contains itself, since a subview without
        // rows is not descended into.
        out += "{" + DumpTree(seq.SubEntry(c, r), maxRows) + "}";
      } else {
        int length = 0;
        const void* item = seq.NthHandler(c).Get(r, length);
        out += Hex(item, length);
      }
    }
    out += ")";
  }
  return out;
}

c7_Bytes IntValue(int32_t v) {
  return c7_Bytes(&v, 4, true);
}

c7_Bytes LongValue(int64_t v) {
  return c7_Bytes(&v, 8, true);
}

c7_Bytes FloatValue(float v) {
  return c7_Bytes(&v, 4, true);
}

c7_Bytes DoubleValue(double v) {
  return c7_Bytes(&v, 8, true);
}

c7_Bytes TextValue(const std::string& text) {
  // The terminating null counts as part of the value, so an empty text has size 1, while an empty
  // BlobValue has size 0.
  return c7_Bytes(text.c_str(), (int)text.size() + 1, true);
}

c7_Bytes BlobValue(const std::string& bytes) {
  return c7_Bytes(bytes.data(), (int)bytes.size(), true);
}
