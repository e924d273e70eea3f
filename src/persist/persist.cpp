// The persistence engine: loading the root from a datafile (either layout),
// commits and rollbacks, and saving to and loading from a stream.
#include "persist/persist.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "columns/column.h"
#include "formats/handler_seq.h"
#include "persist/allocator.h"
#include "persist/differ.h"
#include "persist/filemark.h"
#include "persist/savecontext.h"
#include "qv/strategy.h"
#include "qv/stream.h"

namespace {

const int kStreamChunk = 4096;

// Reads up to length bytes, fewer only at the end of the stream.
int ReadFully(c7_Stream& stream, unsigned char* buffer, int length) {
  int done = 0;
  while (done < length) {
    int got = stream.Read(buffer + done, length - done);
    if (got <= 0)
      break;
    done += got;
  }
  return done;
}

// A copy of an allocator: the same used ranges, so that a commit can place
// columns in it and be dropped without a trace when it fails.
c7_Allocator* CopyAllocator(const c7_Allocator& from) {
  c7_Allocator* copy = new c7_Allocator;
  int last = from.NumEntries() - 2;
  for (int i = 1; i < last; i += 2) {
    long used = from.Entry(i) > 0 ? from.Entry(i) : 1;
    if (from.Entry(i + 1) > used)
      copy->Occupy(used, from.Entry(i + 1) - used);
  }
  return copy;
}

// Destroys a root that nothing refers to yet, with its engine.
void DropRoot(c7_HandlerSeq* root) {
  root->IncRef();
  root->DecRef();
}

}  // namespace

c7_Persist::c7_Persist(c7_Strategy& strategy, bool owned, int mode)
    : _space(mode == 1 ? new c7_Allocator : nullptr),
      _strategy(strategy),
      _root(nullptr),
      _autoCommit(nullptr),
      _mode(mode),
      _ownedStrategy(owned ? &strategy : nullptr),
      _damaged(false),
      _dataEnd(0),
      _trailerAtEnd(false),
      _stateUnknown(false),
      _pendingHeader(false),
      _oldBuf(nullptr),
      _oldCurr(nullptr),
      _oldLimit(nullptr),
      _oldSeek(-1) {}

// An owned strategy goes with the engine, and with it the map: the root's
// columns first stop using it.
c7_Persist::~c7_Persist() {
  if (_ownedStrategy != nullptr && _root != nullptr)
    _root->UnmappedAll();
  delete _space;
  delete[] _oldBuf;
}

bool c7_Persist::AutoCommit(bool on) {
  bool was = _autoCommit != nullptr;
  _autoCommit = on ? &c7_Persist::Commit : nullptr;
  return was;
}

bool c7_Persist::IsDamaged() const {
  return _damaged || _strategy.Failure() == kDamagedDatafile;
}

// Runs from a destructor: nothing may escape it, and a commit that cannot
// even allocate what it needs simply leaves the file in its last state.
void c7_Persist::DoAutoCommit() {
  if (_autoCommit == nullptr || IsDamaged())
    return;
  try {
    (this->*_autoCommit)(false);
  } catch (...) {
    _strategy.SetFailure(1);
  }
}

bool c7_Persist::Commit(bool full) {
  _damaged = IsDamaged();
  _strategy.SetFailure(0);
  if (!_strategy.IsValid() || _root == nullptr)
    return false;
  bool aside = _differ != nullptr && !full;
  if (_mode == 0 && !aside)
    return false;
  // A damaged datafile is never written: a commit could hide or overwrite
  // what is left of it.
  if (_damaged) {
    _strategy.SetFailure(kDamagedDatafile);
    return false;
  }
  if (_mode == 1) {
    _root->DetachFromStorage(false);
    // Every subview and memo list is decoded first, and the sizes of every
    // byte and string column checked, so that the allocator knows all the
    // space the current layout uses before anything is placed, and damage
    // left to first use is found before anything is written.
    _root->DetermineSpaceUsage();
    if (IsDamaged())
      return false;
  }
  if (aside)
    return CommitAside();
  if (!FinishPendingHeader())
    return false;
  // The commit works on a copy of the free space, which replaces the
  // engine's only when the commit succeeds.
  c7_Allocator* work = _space != nullptr ? CopyAllocator(*_space) : nullptr;
  // With an aside, the free space knows only the columns of the state shown,
  // not all of those the datafile's own state uses: nothing the file holds
  // is reused.
  if (work != nullptr && _differ != nullptr) {
    long fileEnd = _strategy.FileSize() - _strategy.BaseOffset();
    if (fileEnd > 1)
      work->OccupyAll(1, fileEnd - 1);
  }
  c7_SaveContext ctx(_strategy, false, _mode, nullptr, work);
  ctx.SetCurrentState(_dataEnd, _trailerAtEnd, _stateUnknown);
  ctx.SaveIt(*_root, &work, _rootWalk);
  if (_strategy.Failure() == kDamagedDatafile)
    _damaged = true;
  if (!ctx.Committed()) {
    delete work;
    CommitFailed(ctx.SwitchAttempted());
    return false;
  }
  delete _space;
  _space = work;
  if (ctx.NewEnd() > 0) {
    _dataEnd = ctx.NewEnd();
    _trailerAtEnd = true;
    _stateUnknown = false;
    if (_differ != nullptr)
      RecordRootAside();
  }
  return true;
}

// The datafile is not touched: the changes become differences kept aside.
bool c7_Persist::CommitAside() {
  c7_SaveContext ctx(_strategy, false, _mode, _differ.get(), nullptr);
  ctx.SaveIt(*_root, nullptr, _rootWalk);
  if (_strategy.Failure() == kDamagedDatafile)
    _damaged = true;
  return ctx.Committed() && _strategy.Failure() == 0;
}

// After a full commit the datafile holds the whole state; its root walk,
// which names no difference, becomes the newest one aside too.
void c7_Persist::RecordRootAside() {
  c7_Column walk(nullptr);
  if (_rootWalk.Size() > 0 && walk.InsertData(0, _rootWalk.Size(), false)) {
    walk.StoreBytes(0, _rootWalk);
    _differ->CreateDiff(_differ->NewDiffID(), walk);
  }
}

bool c7_Persist::SetAside(c7_Storage& aside) {
  if (!_strategy.IsValid() || _root == nullptr)
    return false;
  // Commits that go aside in a circle would keep each other's storages
  // alive for ever.
  for (c7_Persist* next = aside.Persist(); next != nullptr;) {
    if (next == this)
      return false;
    c7_Storage* further = next->GetAside();
    next = further != nullptr ? further->Persist() : nullptr;
  }
  // The previous differ goes only once the root that may use it is gone.
  std::unique_ptr<c7_Differ> differ(new c7_Differ(aside));
  std::swap(_differ, differ);
  return Rollback(false);
}

c7_Storage* c7_Persist::GetAside() const {
  return _differ != nullptr ? &_differ->Storage() : nullptr;
}

long c7_Persist::LookupAside(int id, long size) {
  if (_differ == nullptr)
    return -1;
  long base = _differ->BaseOfDiff(id);
  if (base < 0)
    return -1;
  if (base < kHeaderSize || size < 0 || size > DataLimit() - base)
    return 0;
  return base;
}

void c7_Persist::ApplyAside(int id, c7_Column& column) {
  if (_differ != nullptr)
    _differ->ApplyDiff(id, column);
}

// A first commit that stopped just before its switch is complete in every
// other respect, and this engine reads it as such; its header is made real
// before anything else is written, so that later trailers lead to a header
// every reader accepts. Only the flags byte changes.
bool c7_Persist::FinishPendingHeader() {
  if (!_pendingHeader)
    return true;
  c7_FileMark head;
  if (!ReadMark(0, head) || !head.IsPendingHeader()) {
    _pendingHeader = false;
    return true;
  }
  _strategy.DataWrite(0, c7_FileMark(head.Offset(), head.IsFlipped(), false).Bytes(),
                      c7_FileMark::kSize);
  _strategy.DataCommit(0);
  if (_strategy.Failure() != 0)
    return false;
  _pendingHeader = false;
  return true;
}

// The columns kept their places and stay to be written. The next commit
// must write again, whatever it finds; once the switch was attempted it
// also keeps clear of both states.
void c7_Persist::CommitFailed(bool switchAttempted) {
  _rootWalk = c7_Bytes();
  if (switchAttempted)
    _stateUnknown = true;
}

bool c7_Persist::Rollback(bool full) {
  if (_root != nullptr)
    _root->LeaveStorage();
  if (_space != nullptr)
    _space->Initialize(1);
  c7_HandlerSeq* root = new c7_HandlerSeq(this);
  root->DefineRoot();
  SetRoot(root);
  if (full)
    _differ.reset();
  _strategy.SetFailure(0);
  _damaged = false;
  LoadAll();
  return _strategy.Failure() == 0;
}

bool c7_Persist::LoadIt(c7_Column& walk) {
  // 1. The size of the file.
  long limit = _strategy.FileSize();
  if (_strategy.Failure() != 0)
    return false;

  // 2. The state the file holds; without a datafile, new data goes after
  // the file's bytes.
  if (!FindState(limit))
    return false;

  // 3. The root walk must lie within the file.
  long dataSize = limit - _strategy.BaseOffset();
  long rootPos = _strategy.RootPos();
  long rootLen = _strategy.RootLen();
  if (rootPos < kHeaderSize || rootPos >= dataSize || (rootLen > 0 && rootLen > dataSize - rootPos)) {
    MarkDamaged();
    return false;
  }
  if (rootLen > 0)
    walk.SetLocation(rootPos, rootLen);

  // 4. The file may have grown beyond its map.
  if (_strategy.MapStart() != nullptr &&
      _strategy.FileSize() > _strategy.BaseOffset() + _strategy.DataSize())
    _strategy.ResetFileMapping();
  return true;
}

void c7_Persist::LoadAll() {
  _rootWalk = c7_Bytes();
  c7_Column walk(this);
  if (!LoadIt(walk)) {
    // A file without datafile shows what was committed aside.
    if (_differ != nullptr && !IsDamaged() && _strategy.Failure() == 0 && !LoadAside())
      MarkDamaged();
    return;
  }
  bool ok;
  try {
    ok = _strategy.RootLen() >= 0 ? LoadNewLayout(walk) : LoadOldLayout();
  } catch (const std::length_error&) {
    // More distinct property names than the registry holds.
    ok = false;
  }
  if (!ok || _strategy.Failure() != 0)
    MarkDamaged();
}

bool c7_Persist::LoadNewLayout(c7_Column& walk) {
  long length = walk.ColSize();
  c7_Bytes scratch;
  const unsigned char* bytes = walk.FetchBytes(0, (int)length, scratch, true);
  _rootWalk = c7_Bytes(bytes, (int)length, true);
  if (_differ != nullptr)
    _differ->GetRoot(_rootWalk);
  OccupySpace(_strategy.RootPos(), length);
  const unsigned char* p = _rootWalk.Contents();
  return _root->Prepare(&p, p + _rootWalk.Size(), true);
}

// The newest root walk kept aside, when there is one.
bool c7_Persist::LoadAside() {
  _differ->GetRoot(_rootWalk);
  if (_rootWalk.Size() == 0)
    return true;
  const unsigned char* p = _rootWalk.Contents();
  try {
    return _root->Prepare(&p, p + _rootWalk.Size(), true) && _strategy.Failure() == 0;
  } catch (const std::length_error&) {
    return false;
  }
}

bool c7_Persist::LoadOldLayout() {
  // What was committed aside is in the new layout, and its columns that are
  // not differences lie in the old file, none of whose bytes are reused.
  if (_differ != nullptr) {
    c7_Bytes aside;
    _differ->GetRoot(aside);
    if (aside.Size() > 0) {
      long end = _strategy.FileSize() - _strategy.BaseOffset();
      if (end > 1)
        OccupySpace(1, end - 1);
      return LoadAside();
    }
  }
  _oldSeek = _strategy.RootPos();
  if (_oldBuf == nullptr)
    _oldBuf = new unsigned char[kOldBufferSize];
  _oldCurr = _oldLimit = _oldBuf;

  // The reserved number, then the structure text.
  FetchOldValue();
  long length = FetchOldValue();
  long fileSize = _strategy.FileSize() - _strategy.BaseOffset();
  if (_strategy.Failure() != 0 || length < 0 || length > fileSize)
    return false;
  std::vector<char> text((size_t)length + 1);
  if (OldRead((unsigned char*)text.data(), (int)length) != length)
    return false;
  if (std::memchr(text.data(), 0, (size_t)length) != nullptr)
    return false;
  if (!_root->DefineStructure(text.data(), (int)length, false) || !_root->OldPrepare())
    return false;

  // None of the old file's bytes are reused: they end one past the last
  // byte, at the file's size.
  long end = _strategy.FileSize() - _strategy.BaseOffset();
  if (end > 1)
    OccupySpace(1, end - 1);
  return true;
}

void c7_Persist::MarkDamaged() {
  _damaged = true;
  _strategy.SetFailure(kDamagedDatafile);
}

long c7_Persist::DatafileSize() const {
  if (_strategy.MapStart() != nullptr)
    return _strategy.DataSize();
  long size = _strategy.FileSize() - _strategy.BaseOffset();
  return size > 0 ? size : 0;
}

bool c7_Persist::Failed() const {
  return _strategy.Failure() != 0;
}

void c7_Persist::SetDamaged() {
  _strategy.SetFailure(kDamagedDatafile);
}

const unsigned char* c7_Persist::MappedBytes() const {
  return _strategy.MapStart();
}

long c7_Persist::MappedSize() const {
  return _strategy.DataSize();
}

// A read that comes up short counts as a failure.
int c7_Persist::ReadAt(long pos, void* buffer, int length) {
  int got = _strategy.DataRead(pos, buffer, length);
  if (got < length && _strategy.Failure() == 0)
    _strategy.SetFailure(1);
  return got;
}

bool c7_Persist::BytesFlipped() const {
  return _strategy.BytesFlipped();
}

long c7_Persist::DataLimit() const {
  const long trailer = 2 * c7_FileMark::kSize;
  if (_trailerAtEnd && _dataEnd >= trailer)
    return _dataEnd - trailer;
  long size = _strategy.FileSize() - _strategy.BaseOffset();
  return size > 0 ? size : 0;
}

void c7_Persist::OccupySpace(long pos, long length) {
  if (_space != nullptr)
    _space->OccupyAll(pos, length);
}

int c7_Persist::FreeBytes(long* bytes) const {
  const c7_Allocator* space = Space();
  if (space == nullptr)
    return -1;
  return space->FreeCounts(bytes);
}

const c7_Allocator* c7_Persist::Space() const {
  if (_space != nullptr && _root != nullptr)
    _root->DetermineSpaceUsage();
  return _space;
}

int c7_Persist::OldRead(unsigned char* buffer, int length) {
  long pos = _oldSeek + (_oldCurr - _oldLimit);
  int count = length > 0 ? _strategy.DataRead(pos, buffer, length) : 0;
  if (count < 0)
    count = 0;
  _oldSeek = pos + count;
  _oldCurr = _oldLimit = _oldBuf;
  return count;
}

// The buffer holds the bytes read and a 0x80 after them, which ends any
// number, so that decoding never runs past the bytes read.
void c7_Persist::RefillOld() {
  int count = OldRead(_oldBuf, kOldBlock);
  _oldLimit = _oldBuf + count;
  *_oldLimit = 0x80;
}

long c7_Persist::FetchOldValue() {
  if (_oldBuf == nullptr) {
    MarkDamaged();
    return 0;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (_oldCurr == _oldLimit)
      RefillOld();
    const unsigned char* p = _oldCurr;
    bool damaged = false;
    long value = c7_Column::PullValue(p, _oldLimit + 1, damaged);
    if (damaged)
      break;
    if (p <= _oldLimit) {
      _oldCurr = (unsigned char*)p;
      return value;
    }
    // The number was cut by the end of the block: read again from its first
    // byte, which was not consumed.
    if (attempt == 0 && _oldCurr != _oldBuf) {
      RefillOld();
      continue;
    }
    break;
  }
  // Cut by the end of the file, or too large.
  MarkDamaged();
  _oldCurr = _oldLimit;
  return 0;
}

void c7_Persist::FetchOldLocation(c7_Column& column) {
  long size = FetchOldValue();
  if (size <= 0)
    return;
  long pos = FetchOldValue();
  long fileSize = _strategy.FileSize() - _strategy.BaseOffset();
  if (pos < kHeaderSize || pos >= fileSize || size > fileSize - pos) {
    MarkDamaged();
    return;
  }
  column.SetLocation(pos, size);
}

c7_HandlerSeq* c7_Persist::Load(c7_Stream* stream) {
  // 1. The header.
  c7_FileMark head;
  if (stream == nullptr || ReadFully(*stream, head.Bytes(), c7_FileMark::kSize) < c7_FileMark::kSize ||
      !head.IsHeader() || head.IsOldHeader())
    return nullptr;

  // 2. An implausible length is refused before anything is allocated for it;
  // the image grows only as the bytes arrive.
  long length = head.Offset();
  if (length < kMinDatafile)
    return nullptr;
  std::vector<unsigned char> bytes(head.Bytes(), head.Bytes() + c7_FileMark::kSize);
  unsigned char chunk[kStreamChunk];
  while ((long)bytes.size() < length) {
    long want = length - (long)bytes.size();
    int got = stream->Read(chunk, want < kStreamChunk ? (int)want : kStreamChunk);
    if (got <= 0)
      return nullptr;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }

  // 3. The image of the datafile, in the byte order of its header.
  c7_StreamStrategy* image = new c7_StreamStrategy(length);
  image->SetBytesFlipped(head.IsFlipped());
  image->DataWrite(0, bytes.data(), (int)length);
  std::vector<unsigned char>().swap(bytes);

  // 4. A read-only engine that owns the image, and its root.
  c7_Persist* engine = new c7_Persist(*image, true, 0);
  c7_HandlerSeq* root = new c7_HandlerSeq(engine);
  root->DefineRoot();
  engine->SetRoot(root);

  // 5. Only a complete, readable datafile of the current layout is taken;
  // everything a load leaves to first use (subviews, sizes, memo lists) is
  // read now, so that damage is found here.
  engine->LoadAll();
  if (!engine->IsDamaged())
    root->DetermineSpaceUsage();
  if (engine->IsDamaged() || image->RootLen() < 0 || image->BaseOffset() != 0) {
    DropRoot(root);
    return nullptr;
  }
  return root;
}

bool c7_Persist::Save(c7_Stream* stream, c7_HandlerSeq& root) {
  if (stream == nullptr)
    return false;
  c7_StreamStrategy image(stream);
  if (root.Persist() != nullptr)
    image.SetBytesFlipped(root.Persist()->Strategy().BytesFlipped());
  c7_SaveContext ctx(image, true, 0, nullptr, nullptr);
  c7_Bytes scratch;
  ctx.SaveIt(root, nullptr, scratch);
  return ctx.Committed() && image.Failure() == 0;
}
