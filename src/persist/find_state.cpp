// Finding the state a file holds. A file normally ends in the trailer of its
// last commit. A commit that was cut short (a crash, a full disk, a file size
// limit) may leave bytes after the last complete state, or the first commit of
// a file may stop before its switch; such files open in the last state that
// was completed, while marks that hold together nowhere are damage.
#include <cstring>
#include <vector>

#include "persist/filemark.h"
#include "persist/persist.h"
#include "qv/strategy.h"

namespace {

// A file shorter than a mark that starts with at least this many bytes of a
// pending header is what a cut first write left.
const int kRemainsPrefix = 3;

}  // namespace

bool c7_Persist::ReadMark(long pos, c7_FileMark& mark) {
  return pos >= 0 && _strategy.DataRead(pos, mark.Bytes(), c7_FileMark::kSize) == c7_FileMark::kSize;
}

// The end of the data of a complete state of the current layout whose
// trailer ends at end, with the strategy moved to it; -1 (and the strategy
// back at base) when there is none.
long c7_Persist::StateEndsAt(long base, long end) {
  _strategy.SetBase(base);
  long found = _strategy.EndOfData(base + end);
  c7_FileMark head;
  if (found >= 0 && _strategy.RootLen() >= 0 && _strategy.BaseOffset() == base &&
      ReadMark(0, head) && head.HoldsTogether())
    return found - base;
  _strategy.SetBase(base);
  return -1;
}

// The newest complete state reachable from the header at the base: its
// length names the end of the state that last wrote it, and from there each
// commit that grew the file left an extend head at the old end giving the
// length it appended. Returns the end of the last such state whose trailer
// holds together, or -1.
long c7_Persist::SalvageEnd(long base, long fileSize) {
  c7_FileMark head;
  if (!ReadMark(0, head) || !head.IsNewHeader())
    return -1;
  long end = head.Offset();
  if (end < kMinDatafile || end > fileSize || StateEndsAt(base, end) < 0)
    return -1;
  for (;;) {
    c7_FileMark extend;
    if (end + c7_FileMark::kSize > fileSize || !ReadMark(end, extend) || !extend.IsExtendHead())
      break;
    long next = end + extend.Offset();
    if (next <= end + c7_FileMark::kSize || next > fileSize || StateEndsAt(base, next) < 0)
      break;
    end = next;
  }
  return end;
}

// The end of the newest complete state whose trailer lies anywhere in the
// file: trailers are written at file positions that are a multiple of 8, so
// the search reads the file backwards in blocks and tries each such position
// where a commit tail follows a skip tail that leads back to the header at
// the base. -1 when there is none.
long c7_Persist::ScanForTrailer(long base, long fileSize) {
  const long mark = c7_FileMark::kSize;
  const long block = 4096;
  std::vector<unsigned char> bytes(block + 2 * mark);
  long end = (base + fileSize) / mark * mark - base;
  while (end >= kMinDatafile) {
    long from = end - block > 0 ? end - block : 0;
    long first = from - 2 * mark > 0 ? from - 2 * mark : 0;
    long got = _strategy.DataRead(first, bytes.data(), (int)(end - first));
    if (got <= 0)
      return -1;
    for (long at = end; at >= from && at >= kMinDatafile; at -= mark) {
      long skipAt = at - 2 * mark - first;
      if (skipAt < 0 || skipAt + 2 * mark > got)
        continue;
      c7_FileMark skip, commit;
      std::memcpy(skip.Bytes(), bytes.data() + skipAt, mark);
      std::memcpy(commit.Bytes(), bytes.data() + skipAt + mark, mark);
      if (commit.IsCommitTail() && skip.IsSkipTail() && at - 2 * mark == skip.Offset() &&
          StateEndsAt(base, at) >= 0)
        return at;
    }
    end = from - mark;
  }
  return -1;
}

// The position of the header that a complete trailer at the end of the file
// leads to (a commit tail after a skip tail, the root walk between the header
// and the trailer), with the root walk it names; -1 without such a trailer.
long c7_Persist::TrailerHeader(long fileSize, long* rootPos, long* rootLen) {
  const long trailer = 2 * c7_FileMark::kSize;
  c7_FileMark commit, skip;
  if (fileSize < kMinDatafile || !ReadMark(fileSize - c7_FileMark::kSize, commit) ||
      !commit.IsCommitTail() || !ReadMark(fileSize - trailer, skip) || !skip.IsSkipTail())
    return -1;
  long at = fileSize - trailer - skip.Offset();
  *rootPos = commit.Offset();
  *rootLen = commit.Count();
  if (at < 0 || !commit.WalkFitsBefore(skip))
    return -1;
  return at;
}

// A first commit that stopped between its commit tail and its switch: its
// data and trailer are complete and durable, so it opens in that new state.
bool c7_Persist::AcceptPendingHeader(long base, long at, long rootPos, long rootLen,
                                     long fileSize) {
  c7_FileMark head;
  ReadMark(at, head);
  _strategy.SetBase(base + at);
  _strategy.SetRoot((int)rootPos, (int)rootLen);
  _strategy.SetBytesFlipped(head.IsFlipped());
  _dataEnd = fileSize - at;
  _trailerAtEnd = true;
  _pendingHeader = true;
  return true;
}

// What a first commit that stopped before its trailer was complete leaves at
// the base: a pending header, or only the first bytes of one.
bool c7_Persist::IsFirstCommitRemains(long fileSize) {
  unsigned char bytes[c7_FileMark::kSize];
  int want = fileSize < c7_FileMark::kSize ? (int)fileSize : c7_FileMark::kSize;
  if (want < kRemainsPrefix || _strategy.DataRead(0, bytes, want) != want)
    return false;
  return c7_FileMark::StartsPendingHeader(bytes, want);
}

// Moves the strategy to the complete state whose trailer ends at end.
bool c7_Persist::SettleAt(long base, long end) {
  _dataEnd = StateEndsAt(base, end);
  _trailerAtEnd = _dataEnd > 0;
  if (_dataEnd > 0)
    return true;
  _dataEnd = 0;
  return false;
}

// Moves the strategy to the state the file holds and records where its data
// ends. False when there is none: an empty storage (new data after the
// file's bytes, or over what an interrupted first commit left), or damage.
bool c7_Persist::FindState(long fileSize) {
  _dataEnd = 0;
  _trailerAtEnd = false;
  _stateUnknown = false;
  _pendingHeader = false;
  long base = _strategy.BaseOffset();
  // A stream image has no earlier generation to fall back to.
  bool salvage = !_strategy.FreshGeneration();

  // 1. The trailer at the end of the file. An old-layout header found in the
  // data of a file that starts with a header of the current layout is no
  // header: only bytes that look like one.
  long found = _strategy.EndOfData(fileSize);
  if (found >= 0 && _strategy.RootLen() < 0) {
    long at = _strategy.BaseOffset();
    _strategy.SetBase(base);
    c7_FileMark head;
    if (ReadMark(0, head) && (head.IsNewHeader() || head.IsPendingHeader()))
      found = -1;
    else if (salvage && at == base && (_dataEnd = ScanForTrailer(base, fileSize - base)) > 0)
      // An old-layout file that commits in extend mode keeps its header; a
      // cut commit must not send it back to its first state.
      return SettleAt(base, _dataEnd);
    else
      _strategy.SetBase(at);
  }
  if (found >= 0) {
    c7_FileMark head;
    if (_strategy.RootLen() >= 0 && (!ReadMark(0, head) || !head.HoldsTogether())) {
      MarkDamaged();
      return false;
    }
    // An old-layout file has no trailer: its data runs to the file's end,
    // whatever marks the search followed there.
    _trailerAtEnd = _strategy.RootLen() >= 0;
    _dataEnd = _trailerAtEnd ? found - _strategy.BaseOffset() : fileSize - _strategy.BaseOffset();
    return true;
  }
  _strategy.SetBase(base);
  long size = fileSize - base;

  // 2. Remains of an interrupted commit after the last complete state.
  if (salvage) {
    long end = SalvageEnd(base, size);
    if (end <= 0)
      end = ScanForTrailer(base, size);
    if (end > 0)
      return SettleAt(base, end);
  }

  // 3. A complete trailer whose header does not hold together is damage,
  // unless it is the pending header of a first commit.
  long rootPos = 0, rootLen = 0;
  long head = TrailerHeader(size, &rootPos, &rootLen);
  if (head >= 0) {
    c7_FileMark mark;
    if (salvage && ReadMark(head, mark) && mark.IsPendingHeader())
      return AcceptPendingHeader(base, head, rootPos, rootLen, size);
    MarkDamaged();
    return false;
  }

  // 4. A first commit that stopped early: the storage is empty, and the next
  // commit writes from the base again.
  if (salvage && IsFirstCommitRemains(size))
    return false;

  // 5. A header at the base without a valid trailer is a damaged datafile;
  // anything else holds no datafile, and new data goes after its bytes.
  c7_FileMark mark;
  if (size >= c7_FileMark::kSize && ReadMark(0, mark) && mark.IsHeader())
    MarkDamaged();
  _strategy.SetBase(fileSize);
  return false;
}
