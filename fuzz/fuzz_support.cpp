// In-memory seams for the load fuzzer and its seed generator.
#include "fuzz_support.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "qv/bytes.h"
#include "qv/property.h"

ImageStrategy::ImageStrategy(const Image& image, bool mapped, bool fresh)
    : _image(image), _fresh(fresh), _mapped(mapped), _map(nullptr), _mapSize(0) {
  ResetFileMapping();
}

ImageStrategy::~ImageStrategy() { DropMap(); }

void ImageStrategy::DropMap() {
  delete[] _map;
  _map = nullptr;
  _mapSize = 0;
  _mapStart = nullptr;
  _dataSize = 0;
}

void ImageStrategy::ResetFileMapping() {
  DropMap();
  long size = (long)_image.size();
  if (!_mapped || size <= 0 || _baseOffset < 0 || _baseOffset > size)
    return;
  _map = new unsigned char[size];
  std::memcpy(_map, _image.data(), size);
  _mapSize = size;
  _mapStart = _map + _baseOffset;
  _dataSize = (int)(size - _baseOffset);
}

int ImageStrategy::DataRead(long pos, void* buffer, int length) {
  long at = _baseOffset + pos;
  if (at < 0)
    return -1;
  long size = (long)_image.size();
  if (at >= size || length <= 0)
    return 0;
  int count = (int)(size - at < length ? size - at : length);
  std::memcpy(buffer, _image.data() + at, count);
  return count;
}

// The source may lie in the map: the image is written first and the map
// copied from it.
void ImageStrategy::DataWrite(long pos, const void* buffer, int length) {
  if (length <= 0)
    return;
  ++_writes;
  if (FaultHit()) {
    if (!_faultStops)
      _failure = 1;
    return;
  }
  long at = _baseOffset + pos;
  if (at < 0 || at + length > kMaxImage) {
    _failure = 1;
    return;
  }
  if ((long)_image.size() < at + length)
    _image.resize(at + length);
  std::memcpy(_image.data() + at, buffer, length);
  if (at < _mapSize) {
    long count = at + length <= _mapSize ? length : _mapSize - at;
    std::memcpy(_map + at, _image.data() + at, count);
  }
}

void ImageStrategy::DataCommit(long limit) {
  if (limit > 0)
    ResetFileMapping();
}

int ImageStream::Read(void* buffer, int length) {
  size_t left = _bytes.size() - _readPos;
  size_t count = length < 0 ? 0 : ((size_t)length < left ? (size_t)length : left);
  if (count == 0)
    return 0;
  std::memcpy(buffer, _bytes.data() + _readPos, count);
  _readPos += count;
  return (int)count;
}

bool ImageStream::Write(const void* buffer, int length) {
  if (length <= 0)
    return true;
  if ((long)_bytes.size() + length > ImageStrategy::kMaxImage) {
    _overflowed = true;
    return false;
  }
  const unsigned char* p = (const unsigned char*)buffer;
  _bytes.insert(_bytes.end(), p, p + length);
  return true;
}

namespace {

// Values longer than this appear as their length and a hash.
const int kShortValue = 32;

struct Dumper {
  std::string out;
  int cellsLeft = kDumpCells;

  bool Exhausted() const { return cellsLeft <= 0; }

  void Hex(const unsigned char* p, int n) {
    static const char kDigits[] = "0123456789abcdef";
    if (n > kShortValue) {
      uint32_t hash = 2166136261u;
      for (int i = 0; i < n; ++i)
        hash = (hash ^ p[i]) * 16777619u;
      char text[40];
      std::snprintf(text, sizeof text, "<%d:%08x>", n, hash);
      out += text;
      return;
    }
    char text[2 * kShortValue];
    for (int i = 0; i < n; ++i) {
      text[2 * i] = kDigits[p[i] >> 4];
      text[2 * i + 1] = kDigits[p[i] & 15];
    }
    out.append(text, 2 * n);
  }

  // Fixed-width values as exactly width bytes, so that a shorter item and
  // its zero-padded form compare equal.
  void Fixed(const c7_Bytes& item, int width) {
    unsigned char bytes[8] = {0};
    std::memcpy(bytes, item.Contents(), item.Size() < width ? item.Size() : width);
    Hex(bytes, width);
  }

  void Value(const c7_View& view, int row, int col, int depth, int fields) {
    c7_Bytes item;
    view.GetItem(row, col, item);
    switch (view.NthProperty(col).Type()) {
      case 'I':
      case 'F':
        Fixed(item, 4);
        break;
      case 'L':
      case 'D':
        Fixed(item, 8);
        break;
      case 'S': {
        int length = item.Size() > 0 ? (int)strnlen((const char*)item.Contents(), item.Size()) : 0;
        out += '"';
        Hex(item.Contents(), length);
        out += '"';
        break;
      }
      case 'V': {
        c7_Sequence* seq = nullptr;
        if (item.Size() >= (int)sizeof seq)
          std::memcpy(&seq, item.Contents(), sizeof seq);
        if (seq == nullptr)
          out += "{}";
        else
          View(c7_View(seq), depth + 1, fields);
        break;
      }
      default:
        out += '#';
        Hex(item.Contents(), item.Size());
        break;
    }
  }

  // Only the described columns count: they come first, one per field of
  // the structure, and a commit drops the others. A recursive subview
  // (name[^]) has the fields of the view that holds it, outer.
  void View(const c7_View& view, int depth, int outer) {
    const char* description = view.Description();
    int fields = description == nullptr ? 0
                 : std::strcmp(description, "^") == 0 ? outer
                                                       : CountFields(description);
    if (fields > view.NumProperties())
      fields = view.NumProperties();
    int rows = view.GetSize();
    out += "{";
    if (depth > kDumpDepth) {
      out += "rows=" + std::to_string(rows) + "}";
      return;
    }
    if (rows > kDumpRows) {
      out += "rows=" + std::to_string(rows);
      rows = kDumpRows;
    }
    for (int row = 0; row < rows && !Exhausted(); ++row) {
      out += "(";
      for (int col = 0; col < fields && !Exhausted(); ++col) {
        --cellsLeft;
        if (col > 0)
          out += ",";
        out += view.NthProperty(col).Name();
        out += ':';
        out += view.NthProperty(col).Type();
        out += "=";
        Value(view, row, col, depth, fields);
      }
      out += ")";
    }
    out += Exhausted() ? "~}" : "}";
  }

  // The fields of a structure text: its commas outside brackets, plus one.
  static int CountFields(const char* text) {
    if (*text == 0)
      return 0;
    int count = 1;
    int depth = 0;
    for (const char* p = text; *p != 0; ++p) {
      if (*p == '[')
        ++depth;
      else if (*p == ']')
        --depth;
      else if (*p == ',' && depth == 0)
        ++count;
    }
    return count;
  }
};

}  // namespace

namespace {

// Structures nest no deeper than the engine allows; a deeper walk stops.
const int kCountDepth = 300;

long CountViewCells(const c7_View& view, long limit, long count, int depth) {
  int columns = view.NumProperties();
  // A row counts even without properties: a change may give it some.
  count += (long)view.GetSize() * (columns > 0 ? columns : 1);
  if (depth > kCountDepth)
    return limit + 1;
  for (int col = 0; col < columns && count <= limit; ++col) {
    if (view.NthProperty(col).Type() != 'V')
      continue;
    for (int row = 0; row < view.GetSize() && count <= limit; ++row) {
      c7_Bytes item;
      view.GetItem(row, col, item);
      c7_Sequence* seq = nullptr;
      if (item.Size() >= (int)sizeof seq)
        std::memcpy(&seq, item.Contents(), sizeof seq);
      // Each subview counts as one cell, so that many empty ones add up.
      ++count;
      if (seq != nullptr)
        count = CountViewCells(c7_View(seq), limit, count, depth + 1);
    }
  }
  return count;
}

}  // namespace

long CountCells(c7_Storage& storage, long limit) {
  return CountViewCells(storage, limit, 0, 0);
}

bool StoredView(const c7_View& root, int col, c7_View& view) {
  if (root.NthProperty(col).Type() != 'V')
    return false;
  c7_Bytes item;
  root.GetItem(0, col, item);
  c7_Sequence* seq = nullptr;
  if (item.Size() >= (int)sizeof seq)
    std::memcpy(&seq, item.Contents(), sizeof seq);
  if (seq == nullptr)
    return false;
  view = c7_View(seq);
  return view.Description() != nullptr;
}

std::string DumpStorage(c7_Storage& storage, DumpInfo* info) {
  Dumper dump;
  const char* description = storage.Description();
  dump.out = description != nullptr ? description : "(null)";
  dump.out += "|";
  // Only the stored views count: temporary columns are not part of a state.
  // Each view counts as a cell.
  c7_View root(storage);
  for (int col = 0; col < root.NumProperties() && !dump.Exhausted(); ++col) {
    --dump.cellsLeft;
    c7_View view;
    if (!StoredView(root, col, view))
      continue;
    dump.out += root.NthProperty(col).Name();
    dump.View(view, 1, 0);
  }
  if (info != nullptr)
    info->truncated = dump.Exhausted();
  return dump.out;
}
