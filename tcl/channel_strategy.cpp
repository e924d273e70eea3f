// SiasStrategy: positioned reads and writes of one bytes value, in parts, with
// c7_BytesRef::Access and Modify, so a large value is never copied whole.
#include "channel_strategy.h"

#include <cstring>

namespace {

// The largest value: its size must fit the 32-bit sizes of the engine.
const long kMaxSize = 0x7FFFFFFF;

}  // namespace

SiasStrategy::SiasStrategy(c7_Storage& storage_, const c7_View& view_, const c7_BytesProp& memo_,
                           int row_)
    : storage(storage_), view(view_), memo(memo_), row(row_), position(0) {
  const c7_Strategy& outer = storage.Strategy();
  const unsigned char* outerMap = outer.MapStart();
  if (outerMap == nullptr || !IsValid())
    return;
  c7_BytesRef value = memo(view[row]);
  c7_Bytes whole = value.Access(0, 0, false);
  int size = whole.Size();
  const unsigned char* bytes = whole.Contents();
  // Only the mapped file bytes themselves will do, not a copy of them.
  if (size > 0 && size == value.GetSize() && bytes >= outerMap &&
      bytes + size <= outerMap + outer.DataSize())
    SetMap(bytes, size);
}

SiasStrategy::~SiasStrategy() { SetMap(nullptr, 0); }

bool SiasStrategy::IsValid() const { return row >= 0 && row < view.GetSize(); }

int SiasStrategy::DataRead(long pos, void* buffer, int length) {
  if (pos != -1)
    position = (int)pos;
  if (!IsValid() || position < 0)
    return 0;
  c7_BytesRef value = memo(view[row]);
  int done = 0;
  while (done < length) {
    c7_Bytes part = value.Access((long)position + done, length - done, false);
    if (part.Size() <= 0)
      break;
    int count = part.Size() < length - done ? part.Size() : length - done;
    memcpy((unsigned char*)buffer + done, part.Contents(), count);
    done += count;
  }
  position += done;
  return done;
}

void SiasStrategy::DataWrite(long pos, const void* buffer, int length) {
  if (pos != -1)
    position = (int)pos;
  if (!IsValid() || position < 0 || length < 0 || !FillTo(position) ||
      !memo(view[row]).Modify(c7_Bytes(buffer, length), position, 0)) {
    SetFailure(Failure() + 1);
    return;
  }
  // The mapped bytes are those of the value as it was.
  SetMap(nullptr, 0);
  position += length;
}

void SiasStrategy::DataCommit(long limit) {
  if (limit > 0 && IsValid() && !FillTo(limit))
    SetFailure(Failure() + 1);
}

// Growing a value by writing past its end may leave the bytes in between
// as they happen to be, so they are written as zero bytes first.
bool SiasStrategy::FillTo(long size) {
  c7_BytesRef value = memo(view[row]);
  long current = value.GetSize() > 0 ? value.GetSize() : 0;
  if (size <= current)
    return true;
  if (size > kMaxSize)
    return false;
  c7_Bytes zeros;
  zeros.SetBufferClear((int)(size - current));
  return value.Modify(zeros, current, 0);
}

void SiasStrategy::ResetFileMapping() { SetMap(nullptr, 0); }

long SiasStrategy::FileSize() {
  if (!IsValid())
    return -1;
  int size = memo(view[row]).GetSize();
  return size > 0 ? size : 0;
}

void SiasStrategy::DataSeek(long pos) { position = (int)pos; }

// Taking the empty views may fail for want of memory; the old handles then
// stay, and the caller's own checks keep the value out of reach.
void SiasStrategy::Release() {
  SetMap(nullptr, 0);
  try {
    view = c7_View();
    storage = c7_Storage();
  } catch (...) {
  }
}
