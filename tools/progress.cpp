// The progress line of long walks.
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace qvtool {

Progress::Progress(const std::string& action, long fileSize)
    : _action(action), _shown(fileSize >= kLargeFile && isatty(STDERR_FILENO)), _drawn(false) {}

Progress::~Progress() {
  if (_drawn)
    std::fprintf(stderr, "\r\033[K");
}

// Row 0 draws at once, then rows 4096, 8192 and so on; rows between return before any output.
void Progress::At(const std::string& view, int row, int rowCount) {
  if (!_shown || row % kStep != 0)
    return;
  // Clears before writing, since a shorter text would leave the tail of a longer one visible.
  std::fprintf(stderr, "\r\033[Kqvtool: %s %s: row %d of %d", _action.c_str(), view.c_str(), row,
               rowCount);
  std::fflush(stderr);
  _drawn = true;
}

}  // namespace qvtool
