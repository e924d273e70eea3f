// Test seams for the persistence engine.
#include "persist_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "gtest/gtest.h"
#include "qv/bytes.h"
#include "qv/property.h"

namespace {

// Writes beyond this fail instead of growing the image.
const long kMaxImage = 256L << 20;

}  // namespace

// Both images start equal, so a first flush that fails and loses its writes leads back to the
// image given here.
TestStrategy::TestStrategy(const Image& image) : _written(image), _durable(image) {}

// The counters are not reset, so a fault set afterwards is still numbered from the start: after 5
// writes, StopAfter(6) drops the next one. The size set by FakeSize and the _failure flag are left
// as they are.
void TestStrategy::Heal() {
  _stopAt = _failAt = _cutAt = _failFlushAt = 0;
  _stopped = false;
}

// Counts one operation and says whether it must fail. Counting comes before the test, so
// FailFrom(1) hits the very first operation, and a _failAt of 0 switches the fault off. Callers
// must return at once on true, since _failure is already set.
bool TestStrategy::Refused() {
  ++_operations;
  if (_failAt > 0 && _operations >= _failAt) {
    _failure = 1;
    return true;
  }
  return false;
}

// Needs a length above 0, which DataWrite has checked. In a file of 2048 bytes, 24 bytes at 1000
// end at 1023 and stay in sector 1, so they are atomic; 30 bytes end at 1029 in sector 2, so they
// can be torn. A write that reaches past the end is never atomic here.
bool TestStrategy::IsAtomic(long at, int length) const {
  return at + length <= (long)_written.size() && at / kSector == (at + length - 1) / kSector;
}

// Gives a short count at the end of the file: with 100 bytes held, 8 bytes asked for at 96 return
// 4. A position before the start gives -1, one at or past the end 0. The minimum is taken in long,
// so the cast to int cannot overflow.
int TestStrategy::DataRead(long pos, void* buffer, int length) {
  long at = _baseOffset + pos;
  if (at < 0)
    return -1;
  long size = (long)_written.size();
  if (at >= size || length <= 0)
    return 0;
  int count = (int)(size - at < length ? size - at : length);
  std::memcpy(buffer, _written.data() + at, count);
  return count;
}

void TestStrategy::DataWrite(long pos, const void* buffer, int length) {
  if (length <= 0)
    return;
  // Dropped writes are counted and their lengths recorded too, but after a stop they no longer
  // reach Refused, so _operations stands still while _writes goes on.
  ++_writes;
  _lengths.push_back(length);
  if (_stopAt > 0 && _writes >= _stopAt)
    _stopped = true;
  if (_stopped)
    return;
  if (Refused())
    return;
  long at = _baseOffset + pos;
  // Checked before the resize below, so a wild position becomes a reported failure and not a huge
  // allocation.
  if (at < 0 || at + length > kMaxImage) {
    _failure = 1;
    return;
  }
  // The equality limits the cut to one write. A keep that is not below the length leaves the write
  // whole and triggers neither the stop nor the failure. For 16 bytes appended at 100 with a keep
  // of 5, the file grows to 105; the same write over held bytes of one sector stores nothing.
  bool cut = _writes == _cutAt && _cutKeep < length;
  int keep = cut ? (IsAtomic(at, length) ? 0 : _cutKeep) : length;
  if (keep > 0) {
    // A write that starts beyond the end fills the gap with zeros, because resize zeroes the new
    // bytes.
    if ((long)_written.size() < at + keep)
      _written.resize(at + keep);
    std::memcpy(_written.data() + at, buffer, keep);
  }
  // The fault takes effect only after the kept bytes are stored, so they are visible to reads and
  // to a reopened image.
  if (cut) {
    if (_cutStops)
      _stopped = true;
    else
      _failure = 1;
  }
}

// A successful flush copies the whole written image to the durable one. After a stop nothing is
// copied or counted, so Durable() stays at the last good flush before the crash. The argument is
// not used.
void TestStrategy::DataCommit(long) {
  if (_stopped)
    return;
  ++_flushes;
  // This fault takes precedence over FailFrom. It returns without calling Refused, so it has to
  // count the operation itself.
  if (_flushes == _failFlushAt) {
    ++_operations;
    _failure = 1;
    // Without the loss the writes stay in _written, and a later good flush makes them durable
    // after all.
    if (_flushLoses)
      _written = _durable;
    return;
  }
  if (Refused()) {
    // Going back to the durable image also undoes growth, so the file can get shorter here.
    _written = _durable;
    return;
  }
  _durable = _written;
}

// Only the reported size changes: DataRead still ends at the bytes really held. 0 is a valid fake
// size, which is why -1 means none.
long TestStrategy::FileSize() {
  if (_fakeSize >= 0)
    return _fakeSize;
  return (long)_written.size();
}

int MemoryStream::Read(void* buffer, int length) {
  size_t left = _bytes.size() - _readPos;
  // A negative length is caught before the cast, which would turn it into a huge unsigned count.
  size_t count = length < 0 ? 0 : ((size_t)length < left ? (size_t)length : left);
  if (count == 0)
    return 0;
  std::memcpy(buffer, _bytes.data() + _readPos, count);
  _readPos += count;
  return (int)count;
}

bool MemoryStream::Write(const void* buffer, int length) {
  if (length <= 0)
    return true;
  // A write over the limit is refused whole. With FailAfter(10) and 8 bytes held, 4 more are
  // refused and none stored, while 2 still fit. Bytes passed to the constructor count towards the
  // limit.
  if (_failAfter >= 0 && (long)_bytes.size() + length > _failAfter)
    return false;
  const unsigned char* p = (const unsigned char*)buffer;
  _bytes.insert(_bytes.end(), p, p + length);
  return true;
}

namespace {

// Long values appear as their length and a hash, to keep dumps readable.
const int kShortValue = 48;

// Mixes in one byte at a time by xor and multiply, wrapping in 32 bits, so the order of the bytes
// matters. Two different long values of one length could in principle share a hash; different
// lengths always show.
void AppendDigest(std::string& out, const unsigned char* p, int n) {
  uint32_t hash = 2166136261u;
  for (int i = 0; i < n; ++i)
    hash = (hash ^ p[i]) * 16777619u;
  char text[40];
  std::snprintf(text, sizeof text, "<%d:%08x>", n, hash);
  out += text;
}

void AppendHex(std::string& out, const unsigned char* p, int n) {
  static const char kDigits[] = "0123456789abcdef";
  if (n > kShortValue) {
    AppendDigest(out, p, n);
    return;
  }
  for (int i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
}

// Numbers are copied out with memcpy into a zeroed variable, limited to the item's size, so an
// item shorter than its type, even an empty one, is neither overread nor left undefined, and
// alignment does not matter.
void AppendValue(std::string& out, const c7_View& view, int row, int col, int maxRows) {
  const c7_Property& prop = view.NthProperty(col);
  c7_Bytes item;
  view.GetItem(row, col, item);
  char chars[64];
  switch (prop.Type()) {
    case 'I': {
      int32_t v = 0;
      std::memcpy(&v, item.Contents(), item.Size() < 4 ? item.Size() : 4);
      std::snprintf(chars, sizeof chars, "%d", (int)v);
      out += chars;
      break;
    }
    case 'L': {
      int64_t v = 0;
      std::memcpy(&v, item.Contents(), item.Size() < 8 ? item.Size() : 8);
      std::snprintf(chars, sizeof chars, "%lld", (long long)v);
      out += chars;
      break;
    }
    case 'F': {
      float v = 0;
      std::memcpy(&v, item.Contents(), item.Size() < 4 ? item.Size() : 4);
      // Nine significant digits tell any two floats apart, as 17 do for doubles below, so a
      // changed bit in a finite value shows in the dump.
      std::snprintf(chars, sizeof chars, "%.9g", v);
      out += chars;
      break;
    }
    case 'D': {
      double v = 0;
      std::memcpy(&v, item.Contents(), item.Size() < 8 ? item.Size() : 8);
      std::snprintf(chars, sizeof chars, "%.17g", v);
      out += chars;
      break;
    }
    case 'S': {
      const char* text = (const char*)item.Contents();
      // The text ends at its first zero byte or at the item's size, so a value without a
      // terminator is not overrun.
      int length = item.Size() > 0 ? (int)strnlen(text, item.Size()) : 0;
      if (length > kShortValue) {
        AppendDigest(out, item.Contents(), length);
        break;
      }
      out += '"';
      out.append(text, length);
      out += '"';
      break;
    }
    case 'V': {
      // The item's bytes are a pointer to the subview's sequence. A null or missing one prints as
      // "{}", the same text DumpView gives a view without rows.
      c7_Sequence* seq = nullptr;
      if (item.Size() >= (int)sizeof seq)
        std::memcpy(&seq, item.Contents(), sizeof seq);
      out += seq != nullptr ? DumpView(c7_View(seq), maxRows) : std::string("{}");
      break;
    }
    default:
      out += '#';
      AppendHex(out, item.Contents(), item.Size());
      break;
  }
}

}  // namespace

// A cut view first states its full row count: 5 rows with maxRows 2 give "{rows=5(...)(...)}", so
// views that differ only in length still differ. The limit also holds for subviews. A view without
// rows shows no columns; DumpStorage covers those through the description.
std::string DumpView(const c7_View& view, int maxRows) {
  std::string out = "{";
  int rows = view.GetSize();
  if (rows > maxRows) {
    out += "rows=" + std::to_string(rows);
    rows = maxRows;
  }
  for (int row = 0; row < rows; ++row) {
    out += "(";
    for (int col = 0; col < view.NumProperties(); ++col) {
      if (col > 0)
        out += ",";
      out += view.NthProperty(col).Name();
      out += "=";
      AppendValue(out, view, row, col, maxRows);
    }
    out += ")";
  }
  return out + "}";
}

std::string DumpStorage(c7_Storage& storage, int maxRows) {
  std::string out = storage.Description();
  out += "|";
  // Only the stored views count: temporary columns are not part of a state.
  c7_View root(storage);
  for (int col = 0; col < root.NumProperties(); ++col) {
    const char* name = root.NthProperty(col).Name();
    if (root.NthProperty(col).Type() != 'V' || storage.Description(name) == nullptr)
      continue;
    out += name;
    out += DumpView(storage.View(name), maxRows);
  }
  return out;
}

std::string Reopen(const Image& image, bool* damaged) {
  // Declared before the storage that refers to it, so it is destroyed after it.
  TestStrategy strategy(image);
  c7_Storage storage(strategy, false, 0);
  if (damaged != nullptr)
    *damaged = storage.IsDamaged();
  return DumpStorage(storage);
}

// The strategy is on the heap because the returned storage outlives this call. The bytes are
// copied now, so later commits to the file do not show.
c7_Storage SnapshotOf(const std::string& path) {
  return c7_Storage(*new TestStrategy(ReadFileBytes(path)), true, 0);
}

// A file that cannot be opened gives an empty image, the same as an empty file.
Image ReadFileBytes(const std::string& path) {
  Image bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr)
    return bytes;
  unsigned char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(f);
  return bytes;
}

void WriteFileBytes(const std::string& path, const Image& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  // A fatal assertion returns from the enclosing function, which therefore must be void. It ends
  // only this helper; the calling test runs on.
  ASSERT_NE(f, nullptr);
  if (!bytes.empty())
    std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Works only while a test is running, since the name comes from the current test. The process id
// keeps parallel runs apart, and mkdir may fail because the folder is already there. An existing
// file is removed, so asking twice for one name discards the first file.
std::string TempPath(const std::string& name) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string dir = ::testing::TempDir() + "qvpersist_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  std::string file = std::string(info->test_suite_name()) + "_" + info->name() + "_" + name;
  // Parameterized tests have slashes in their names, which would otherwise point into folders that
  // do not exist.
  for (char& c : file)
    if (c == '/')
      c = '_';
  std::string path = dir + "/" + file;
  std::remove(path.c_str());
  return path;
}

// Other characters are skipped even between the two digits of a byte, and a last digit without a
// partner is dropped.
Image ToImage(const char* hex) {
  Image out;
  int high = -1;
  for (const char* p = hex; *p; ++p) {
    int v;
    if (*p >= '0' && *p <= '9')
      v = *p - '0';
    else if (*p >= 'a' && *p <= 'f')
      v = *p - 'a' + 10;
    else if (*p >= 'A' && *p <= 'F')
      v = *p - 'A' + 10;
    else
      continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back((unsigned char)(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

namespace {

c7_IntProp pI("i"), pN("n"), pA("a");
c7_LongProp pL("l");
c7_FloatProp pF("f");
c7_DoubleProp pD("d");
c7_StringProp pS("s"), pT("t"), pName("name"), pText("text");
c7_BytesProp pB("b"), pBlob("blob");
c7_ViewProp pSub("sub"), pKids("kids");

// As 7 and 5 share no factor, one byte in every run of five is zero: seed 0 gives 0, b, c, d, e,
// 0, g. This catches code that treats blobs as strings.
std::string Bytes(unsigned seed, int length) {
  std::string out(length, '\0');
  for (int i = 0; i < length; ++i)
    out[i] = (char)((seed * 31 + i * 7) % 5 == 0 ? 0 : 'a' + (seed + i) % 26);
  return out;
}

// Adds two rows per level: the call with depth 2 makes 2 + 4 + 8 = 14 nodes. The row is stored
// before its own kids are filled, because that subview is reached through the stored row.
void AddKids(c7_View kids, int depth, unsigned seed) {
  for (int k = 0; k < 2; ++k) {
    c7_Row row;
    pName(row) = ("node" + std::to_string(seed) + "." + std::to_string(depth) + "." +
                  std::to_string(k)).c_str();
    int at = kids.Add(row);
    if (depth > 0)
      AddKids(pKids(kids[at]), depth - 1, seed + k);
  }
}

}  // namespace

void FillSample(c7_Storage& storage, int rows, unsigned seed) {
  c7_View all = storage.GetAs("all[i:I,l:L,f:F,d:D,s:S,b:B,sub[n:I,t:S]]");
  for (int r = 0; r < rows; ++r) {
    c7_Row row;
    pI(row) = (int32_t)(seed * 1000003u + r * 65537u);
    pL(row) = (int64_t)0x123456789ABCLL * (r + 1) + seed;
    pF(row) = 1.5f * r + seed;
    pD(row) = 3.25 * r - seed;
    pS(row) = ("row " + std::to_string(r) + " seed " + std::to_string(seed)).c_str();
    // Lengths run through 0, 3, up to 18 and start again, so rows 0 and 7 have empty blobs; the
    // subviews below likewise get 0, 1 or 2 rows.
    std::string blob = Bytes(seed + r, r % 7 * 3);
    pB(row) = c7_Bytes(blob.data(), (int)blob.size());
    int at = all.Add(row);
    c7_View sub = pSub(all[at]);
    for (int k = 0; k < r % 3; ++k) {
      c7_Row item;
      pN(item) = k * 100 + r;
      pT(item) = (std::string(k + 1, 'x') + std::to_string(r)).c_str();
      sub.Add(item);
    }
  }
  c7_View tree = storage.GetAs("tree[name:S,kids[^]]");
  c7_Row top;
  pName(top) = "root";
  tree.Add(top);
  AddKids(pKids(tree[0]), 2, seed);
  storage.GetAs("empty[a:I,s:S]");
  c7_View big = storage.GetAs("big[blob:B,text:S]");
  for (int r = 0; r < 2; ++r) {
    c7_Row row;
    std::string blob = Bytes(seed + r, 12000 + r * 5000);
    pBlob(row) = c7_Bytes(blob.data(), (int)blob.size());
    pText(row) = std::string(10500 + r, (char)('k' + r)).c_str();
    big.Add(row);
  }
  // A row with a short text and no blob, so both columns mix large values with small or empty
  // ones.
  c7_Row small;
  pText(small) = "short";
  big.Add(small);
}

// Expects the views of FillSample. Four steps in a row edit a value, add a row, replace a large
// blob and remove a row; the step also enters the new values, so steps 0 and 4 write 777 and 781.
// With too few rows the edit and the removal do nothing.
void ChangeSample(c7_Storage& storage, int step) {
  c7_View all = storage.View("all");
  switch (step % 4) {
    case 0:
      if (all.GetSize() > 0)
        pI(all[0]) = 777 + step;
      break;
    case 1: {
      c7_Row row;
      pS(row) = ("added " + std::to_string(step)).c_str();
      all.Add(row);
      break;
    }
    case 2: {
      c7_View big = storage.View("big");
      std::string blob = Bytes(step, 11000 + step);
      pBlob(big[0]) = c7_Bytes(blob.data(), (int)blob.size());
      break;
    }
    default:
      if (all.GetSize() > 1)
        all.RemoveAt(1);
      break;
  }
}

Image OldLayoutSample() {
  // The root is at 16 because the header takes 8 bytes, x's column 2 and s's strings 6. A change
  // to the data moves it.
  Image file = ToImage("4A4C1A80 10000000");
  for (unsigned char b : ToImage("0709 61620063 6400"))
    file.push_back(b);
  // A number below 128 is one byte with the top bit set: 0x80 is 0 and 0x8A is 10, the length of
  // the text that follows.
  file.push_back(0x80);
  file.push_back(0x8A);
  const char* text = "v[x:I,s:S]";
  file.insert(file.end(), text, text + 10);
  // Read as 2 rows, then size and position of each column: (2, 8) for x and (6, 10) for s.
  for (unsigned char b : ToImage("82 82 88 86 8A"))
    file.push_back(b);
  return file;
}
