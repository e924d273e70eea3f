// A progress line on standard error while a long walk runs: only for files
// of kLargeFile bytes or more, and only when standard error is a terminal.
#ifndef QVTOOL_PROGRESS_H
#define QVTOOL_PROGRESS_H

#include <string>

namespace qvtool {

class Progress {
 public:
  static const long kLargeFile = 256L << 20;
  // Rows between two updates of the line.
  static const int kStep = 4096;

  Progress(const std::string& action, long fileSize);
  // Erases the line.
  ~Progress();

  // At row of rowCount in view; redraws the line every kStep rows.
  void At(const std::string& view, int row, int rowCount);

  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

 private:
  std::string _action;
  bool _shown;
  bool _drawn;
};

}  // namespace qvtool

#endif
