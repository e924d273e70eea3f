// Fuzz target: arbitrary bytes loaded as a datafile (an image strategy, in
// every storage mode) and as a stream, with every view and cell read back and
// the result saved to a stream again. Build and run with fuzz/build.sh.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qv/bytes.h"
#include "qv/property.h"
#include "qv/storage.h"
#include "qv/strategy.h"
#include "qv/stream.h"
#include "qv/view.h"

namespace {

// Rows beyond this are not read: views may have many rows without bytes.
const int kTouchRows = 64;
const int kTouchDepth = 16;

class BytesStream : public c7_Stream {
 public:
  BytesStream(const uint8_t* data, size_t size) : _data(data), _size(size) {}
  int Read(void* buffer, int length) override {
    size_t count = length < 0 ? 0 : (size_t)length;
    if (count > _size - _at)
      count = _size - _at;
    if (count == 0)
      return 0;
    std::memcpy(buffer, _data + _at, count);
    _at += count;
    return (int)count;
  }
  bool Write(const void*, int) override { return true; }

 private:
  const uint8_t* _data;
  size_t _size;
  size_t _at = 0;
};

unsigned Touch(const c7_View& view, int depth) {
  unsigned sum = 0;
  int rows = view.GetSize() < kTouchRows ? view.GetSize() : kTouchRows;
  for (int row = 0; row < rows; ++row) {
    for (int col = 0; col < view.NumProperties(); ++col) {
      c7_Bytes item;
      view.GetItem(row, col, item);
      for (int i = 0; i < item.Size(); ++i)
        sum += item.Contents()[i];
      if (view.NthProperty(col).Type() == 'V' && depth < kTouchDepth &&
          item.Size() >= (int)sizeof(c7_Sequence*)) {
        c7_Sequence* seq;
        std::memcpy(&seq, item.Contents(), sizeof seq);
        if (seq != nullptr)
          sum += Touch(c7_View(seq), depth + 1);
      }
    }
  }
  return sum;
}

void Exercise(c7_Storage& storage) {
  volatile unsigned sum = Touch(storage, 0);
  (void)sum;
  (void)storage.Description();
  BytesStream sink(nullptr, 0);
  storage.SaveTo(sink);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20))
    return 0;
  for (int mode = 0; mode < 3; ++mode) {
    c7_StreamStrategy* image = new c7_StreamStrategy((long)size);
    image->DataWrite(0, data, (int)size);
    c7_Storage storage(*image, true, mode);
    Exercise(storage);
    if (mode > 0)
      storage.Commit();
  }
  BytesStream stream(data, size);
  c7_Storage loaded;
  if (loaded.LoadFrom(stream))
    Exercise(loaded);
  return 0;
}
