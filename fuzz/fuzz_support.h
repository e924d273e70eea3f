// In-memory seams for the load fuzzer and its seed generator: a datafile
// image behind a strategy (with or without a map), a memory stream, and a
// bounded text dump of a storage for comparing contents.
#ifndef QV_FUZZ_SUPPORT_H
#define QV_FUZZ_SUPPORT_H

#include <string>
#include <vector>

#include "qv/storage.h"
#include "qv/strategy.h"
#include "qv/stream.h"
#include "qv/view.h"

using Image = std::vector<unsigned char>;

// A datafile held in memory, behaving like a file strategy: positions are
// relative to the base offset, writes past the end grow the image (a hole
// reads as zeros), and writes that would take it past kMaxImage fail. With
// mapped set the image is also offered as a read-only map, an exactly sized
// copy made when the strategy starts and whenever the mapping is reset
// (after a commit that ended); later writes show through the map within its
// size, as through a shared mapping. Reads outside the map's bytes are thus
// out-of-bounds reads that the address sanitizer sees. Faults can be set:
// from the n-th write on (counted from 1 when the fault is set) every write
// fails, as on a full disk, or is dropped silently, as when the process dies.
class ImageStrategy : public c7_Strategy {
 public:
  static const long kMaxImage = 1L << 20;

  // With fresh set the image says it has no earlier generation, as a stream
  // image does, so that loads look for no remains of interrupted commits.
  ImageStrategy(const Image& image, bool mapped, bool fresh = false);
  ~ImageStrategy() override;

  bool IsValid() const override { return true; }
  int DataRead(long pos, void* buffer, int length) override;
  void DataWrite(long pos, const void* buffer, int length) override;
  void DataCommit(long limit) override;
  void ResetFileMapping() override;
  long FileSize() override { return (long)_image.size(); }
  bool FreshGeneration() override { return _fresh; }

  const Image& Bytes() const { return _image; }

  void FailFrom(int n) { SetFault(n, false); }
  void StopFrom(int n) { SetFault(n, true); }
  void Heal() { SetFault(0, false); }
  // Whether a fault was set and its first write came.
  bool FaultHit() const { return _faultAt > 0 && _writes >= _faultAt; }

 private:
  void DropMap();
  void SetFault(int n, bool stop) {
    _faultAt = n;
    _faultStops = stop;
    _writes = 0;
  }

  Image _image;
  bool _fresh;
  int _faultAt = 0;
  bool _faultStops = false;
  int _writes = 0;
  bool _mapped;
  unsigned char* _map;
  long _mapSize;
};

// A byte source over a copy of bytes, and a sink that collects what is
// written; writes that would pass ImageStrategy::kMaxImage fail.
class ImageStream : public c7_Stream {
 public:
  explicit ImageStream(const Image& bytes = Image()) : _bytes(bytes) {}
  int Read(void* buffer, int length) override;
  bool Write(const void* buffer, int length) override;

  const Image& Bytes() const { return _bytes; }
  // A write failed for the size limit.
  bool Overflowed() const { return _overflowed; }

 private:
  Image _bytes;
  size_t _readPos = 0;
  bool _overflowed = false;
};

// The cells (rows times properties, and a row without properties as one) of
// every view of storage, subviews included, counted until there are more
// than limit. The count visits every
// subview, which the bytes of the datafile bound; views without subview
// columns cost nothing however many rows they have.
long CountCells(c7_Storage& storage, long limit);

// Whether root's column col holds a stored view (one with a structure),
// which view then is.
bool StoredView(const c7_View& root, int col, c7_View& view);

// The structure and the values of every stored view as text (only the
// columns its structure describes, not temporary ones): at most
// kDumpRows rows of a view (a larger one shows its row count), subviews to
// kDumpDepth levels, and kDumpCells values in all, after which the dump ends
// in "~". Equal contents give equal text. Reading it touches every cell that
// it shows. *info, when given, tells how much the dump left out.
const int kDumpRows = 16;
const int kDumpDepth = 6;
const int kDumpCells = 1000;
struct DumpInfo {
  // Some cells were left out for the kDumpCells bound.
  bool truncated = false;
};
std::string DumpStorage(c7_Storage& storage, DumpInfo* info = nullptr);

#endif
