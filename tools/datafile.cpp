// Opening a datafile read-only for qvtool, and reading single values.
#include "datafile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qvtool {

// Opens a file through a series of tests and stops at the first that fails, so that the status
// names one reason. Top-level views are then found as the 'V' properties in row 0 of a root view,
// and single values are read through GetItem. Callers look at Status() before they use Storage(),
// which is null after every failure except kDamaged. The value readers give zeros or an empty
// string for missing bytes, so only IsDamaged() can tell such a result from a stored one.
const char* StatusMessage(OpenStatus status) {
  switch (status) {
    case OpenStatus::kOk:
      return "ok";
    case OpenStatus::kMissing:
      return "no such file";
    case OpenStatus::kNotRegularFile:
      return "not a regular file";
    case OpenStatus::kUnreadable:
      return "cannot open the file for reading";
    case OpenStatus::kLocked:
      return "file is locked by another storage";
    case OpenStatus::kEmpty:
      return "not a datafile (the file is empty)";
    case OpenStatus::kNoDatafile:
      return "not a datafile";
    case OpenStatus::kDamaged:
      return "damaged datafile: its marks or root structure cannot be read";
  }
  return "unknown error";
}

Datafile::Datafile(const std::string& path) : _path(path), _status(OpenStatus::kOk), _fileSize(0) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    // ENOTDIR means that a leading part of the path is not a directory, as in "a.txt/b" where
    // a.txt is a plain file, so it counts as missing too.
    _status = errno == ENOENT || errno == ENOTDIR ? OpenStatus::kMissing : OpenStatus::kUnreadable;
    return;
  }
  if (!S_ISREG(info.st_mode)) {
    _status = OpenStatus::kNotRegularFile;
    return;
  }
  if (access(path.c_str(), R_OK) != 0) {
    _status = OpenStatus::kUnreadable;
    return;
  }
  _fileSize = (long)info.st_size;
  if (_fileSize == 0) {
    _status = OpenStatus::kEmpty;
    return;
  }
  // Mode 0 never creates or writes the file; its shared lock keeps a
  // read-write storage away while the tool reads.
  c7_FileStrategy* strategy = new c7_FileStrategy();
  strategy->DataOpen(path.c_str(), 0);
  if (!strategy->IsValid()) {
    _status = strategy->IsLocked() ? OpenStatus::kLocked : OpenStatus::kUnreadable;
    // No storage has taken the strategy yet, so it must be deleted here; once it is passed on
    // below with true, the storage owns it.
    delete strategy;
    return;
  }
  _storage.reset(new c7_Storage(*strategy, true, 0));
  // The storage is kept in this case, because RunInfo still reads the base offset and byte order
  // of a damaged datafile from it.
  if (_storage->IsDamaged()) {
    _status = OpenStatus::kDamaged;
    return;
  }
  // Without a datafile the engine places the base at the file's end, where
  // a first commit would write.
  if (strategy->BaseOffset() >= _fileSize) {
    _status = OpenStatus::kNoDatafile;
    _storage.reset();
  }
}

// The answer can change from false to true as more values are decoded, so callers ask again after
// reading.
bool Datafile::IsDamaged() const {
  return _status == OpenStatus::kDamaged || (_storage != nullptr && _storage->IsDamaged());
}

std::vector<std::string> Datafile::ViewNames() const {
  std::vector<std::string> names;
  if (_storage == nullptr)
    return names;
  c7_View root(*_storage);
  for (int col = 0; col < root.NumProperties(); ++col)
    if (root.NthProperty(col).Type() == 'V')
      names.push_back(root.NthProperty(col).Name());
  return names;
}

c7_View Datafile::TopView(const std::string& name) const {
  if (_storage == nullptr)
    return c7_View();
  c7_View root(*_storage);
  int col = root.FindPropIndexByName(name.c_str());
  if (col < 0 || root.NthProperty(col).Type() != 'V')
    return c7_View();
  return SubviewAt(root, 0, col);
}

namespace {

// Up to size bytes of the value, zero-filled when the value is shorter.
void CopyValue(const c7_View& view, int row, int col, void* out, size_t size) {
  // Clearing first leaves no byte undefined: a 2-byte item read into an int32_t sets the first two
  // bytes and leaves the other two zero. A longer item is cut to size.
  std::memset(out, 0, size);
  c7_Bytes item;
  if (!view.GetItem(row, col, item) || item.Contents() == nullptr)
    return;
  size_t have = item.Size() > 0 ? (size_t)item.Size() : 0;
  std::memcpy(out, item.Contents(), have < size ? have : size);
}

}  // namespace

int32_t IntAt(const c7_View& view, int row, int col) {
  int32_t value;
  CopyValue(view, row, col, &value, sizeof value);
  return value;
}

int64_t LongAt(const c7_View& view, int row, int col) {
  int64_t value;
  CopyValue(view, row, col, &value, sizeof value);
  return value;
}

float FloatAt(const c7_View& view, int row, int col) {
  float value;
  CopyValue(view, row, col, &value, sizeof value);
  return value;
}

double DoubleAt(const c7_View& view, int row, int col) {
  double value;
  CopyValue(view, row, col, &value, sizeof value);
  return value;
}

std::string BytesAt(const c7_View& view, int row, int col) {
  c7_Bytes item;
  if (!view.GetItem(row, col, item) || item.Contents() == nullptr || item.Size() <= 0)
    return std::string();
  // The explicit length keeps NUL bytes that lie inside the value.
  return std::string((const char*)item.Contents(), (size_t)item.Size());
}

std::string TextAt(const c7_View& view, int row, int col) {
  std::string bytes = BytesAt(view, row, col);
  // The stored value ends in one NUL; the text is what comes before it.
  size_t end = bytes.find('\0');
  // The bytes "ab", NUL, "c" give "ab"; a value without a NUL is returned whole.
  return end == std::string::npos ? bytes : bytes.substr(0, end);
}

// Nothing is checked here: the caller must pass a row that exists and a column of type 'V'.
c7_View SubviewAt(const c7_View& view, int row, int col) {
  return c7_ViewRef(c7_Reference(view[row], view.NthProperty(col)));
}

}  // namespace qvtool
