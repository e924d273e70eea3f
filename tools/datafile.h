// Opening a datafile for qvtool: always read-only (mode 0), with the reasons
// an open fails told apart, and the top-level views the file stores.
#ifndef QVTOOL_DATAFILE_H
#define QVTOOL_DATAFILE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qv.h"

namespace qvtool {

enum class OpenStatus {
  kOk,
  kMissing,         // no such file
  kNotRegularFile,  // a directory, a device, ...
  kUnreadable,      // the system refused to open it
  kLocked,          // a read-write storage holds it
  kEmpty,           // 0 bytes
  kNoDatafile,      // bytes, but no datafile among them
  kDamaged,         // marks found, but the data does not read back
};

// A message for a status other than kOk, without the file name.
const char* StatusMessage(OpenStatus status);

class Datafile {
 public:
  // Opens path read-only; Status() tells whether that worked.
  explicit Datafile(const std::string& path);

  OpenStatus Status() const { return _status; }
  const std::string& Path() const { return _path; }
  // Null unless the file held a datafile (a damaged one included).
  c7_Storage* Storage() const { return _storage.get(); }
  // The size of the whole file in bytes.
  long FileSize() const { return _fileSize; }
  // Whether damage was seen, at the open or since, while decoding.
  bool IsDamaged() const;
  // The names of the stored top-level views, in file order.
  std::vector<std::string> ViewNames() const;
  // The top-level view name; an empty view when there is none.
  c7_View TopView(const std::string& name) const;

 private:
  std::string _path;
  OpenStatus _status;
  long _fileSize;
  std::unique_ptr<c7_Storage> _storage;
};

// The value of column col in row as its type letter reads it: integers and
// floating point numbers widened, text without its NUL, bytes as they are.
// Short or missing value bytes (a damaged file) read as zeros.
int32_t IntAt(const c7_View& view, int row, int col);
int64_t LongAt(const c7_View& view, int row, int col);
float FloatAt(const c7_View& view, int row, int col);
double DoubleAt(const c7_View& view, int row, int col);
std::string BytesAt(const c7_View& view, int row, int col);
std::string TextAt(const c7_View& view, int row, int col);
c7_View SubviewAt(const c7_View& view, int row, int col);

}  // namespace qvtool

#endif
