// qvtool check: reads every value of every row of every view, subviews
// included, and reports the first place where the datafile turns out to be
// damaged. The file is opened read-only and never written.
#include <cstdio>
#include <string>

#include "commands.h"
#include "progress.h"

namespace qvtool {

namespace {

// Walks the stored views depth first and reads their values one at a time, because decoding is
// what raises the datafile's damage flag. The flag says only that damage exists, so CheckView asks
// for it after each read and names the cell it has just read. RunCheck passes the top-level views
// to one Checker, stops at the first that fails and turns the outcome into an exit code.
class Checker {
 public:
  Checker(const Datafile& file, Progress& progress) : _file(file), _progress(progress) {}

  // False, with Where() set, at the first damage seen.
  bool CheckView(const c7_View& view, const std::string& path, bool top) {
    int rowCount = view.GetSize();
    if (_file.IsDamaged()) {
      _where = "view " + path + ": its rows and columns cannot be located";
      return false;
    }
    for (int row = 0; row < rowCount; ++row) {
      // Rows of subviews leave the progress alone, since their numbers start again at 0 for each
      // parent row.
      if (top)
        _progress.At(path, row, rowCount);
      for (int col = 0; col < view.NumProperties(); ++col) {
        const c7_Property& prop = view.NthProperty(col);
        c7_Bytes value;
        if (prop.Type() == 'V') {
          c7_View sub = SubviewAt(view, row, col);
          // The count is dropped here; asking for it now lets damage be reported with this
          // property and row, where the recursive call would name only the subview's path.
          sub.GetSize();
          if (_file.IsDamaged())
            return Found(path, prop.Name(), row);
          if (!CheckView(sub, SubviewPath(path, row, prop.Name()), false))
            return false;
        } else {
          view.GetItem(row, col, value);
          if (_file.IsDamaged())
            return Found(path, prop.Name(), row);
        }
      }
    }
    if (top)
      ++_views;
    // Subviews have added their rows by now: a top-level view of 3 rows, each with a flat subview
    // of 2, adds 6 and then 3, giving 9 rows but 1 view.
    _rows += rowCount;
    return true;
  }

  const std::string& Where() const { return _where; }
  long Views() const { return _views; }
  long Rows() const { return _rows; }

 private:
  bool Found(const std::string& path, const std::string& property, int row) {
    _where = "view " + path + ", property " + property + ", row " + std::to_string(row);
    return false;
  }

  const Datafile& _file;
  Progress& _progress;
  std::string _where;
  long _views = 0;
  long _rows = 0;
};

}  // namespace

int RunCheck(const Args& args) {
  Parsed parsed;
  if (!ParseArgs(args, {"--quiet"}, {}, parsed))
    return UsageError("check", parsed.error);
  if (parsed.help) {
    std::fputs(HelpText("check"), stdout);
    return kExitOk;
  }
  if (parsed.operands.size() != 1)
    return UsageError("check", "expects one FILE");
  Datafile file(parsed.operands[0]);
  if (file.Status() != OpenStatus::kOk)
    return OpenError(file);

  Progress progress("checking", file.FileSize());
  Checker checker(file, progress);
  for (const std::string& name : file.ViewNames())
    if (!checker.CheckView(file.TopView(name), name, true))
      return Fail(kExitDamaged, file.Path() + ": damaged: " + checker.Where());
  // With no views the loop does not run, so this is the one test that still catches damage,
  // without a place to name.
  if (file.IsDamaged())
    return Fail(kExitDamaged, file.Path() + ": damaged");
  if (!parsed.Has("--quiet"))
    std::printf("%s: ok: %ld views, %ld rows with those of subviews\n", file.Path().c_str(), checker.Views(),
                checker.Rows());
  return kExitOk;
}

}  // namespace qvtool
