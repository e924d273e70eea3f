// qv::channel and the Tcl channel type "qv": the bytes value of one row opened
// as a channel, read, written and seeked in place, so that scripts stream
// large values with read, puts, seek and fcopy.
//
// A channel stays tied to the row it was opened on. Once that row can no
// longer be told apart (its storage was closed, rows were inserted into or
// removed from its view or a view above it, the view was restructured,
// replaced or lost its property), every read, write and seek fails with a
// message of its own, and the channel lets go of the storage; closing it is
// always safe.
//
// The driver procedures run outside any qv:: command, so each one that
// touches the engine takes the binding's lock itself, as the cursor object
// type does.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "channel_strategy.h"
#include "objtypes.h"
#include "path.h"
#include "qvtcl.h"
#include "workspace.h"

namespace {

const char* const kChannelOptions[] = {"read", "write", "append", nullptr};
enum { kModeRead, kModeWrite, kModeAppend };

const char kStorageClosed[] = "storage of blob channel is closed";
const char kRowMoved[] = "row of blob channel was removed or moved";
const char kViewChanged[] = "view of blob channel was restructured";
const char kNotBytes[] = "blob channel property must be of type B";

// The channel's buffer size, in place of Tcl's default of 4 KB.
const int kBufferSize = 64 * 1024;

// Process-wide count of blob channels made; they are named qv1, qv2, ...
int qvChanSeq = 0;

int qvClose(ClientData data, Tcl_Interp* interp);
int qvInput(ClientData data, char* buffer, int length, int* errorCodePtr);
int qvOutput(ClientData data, const char* buffer, int length, int* errorCodePtr);
int qvSeek(ClientData data, long offset, int mode, int* errorCodePtr);
void qvWatchChannel(ClientData data, int mask);
int qvGetFile(ClientData data, int direction, ClientData* handlePtr);

// The older channel type layout: the slot after the name is the block-mode
// procedure, of which there is none.
Tcl_ChannelType qvChannelType = {
    "qv", nullptr, qvClose, qvInput, qvOutput, qvSeek, nullptr, nullptr, qvWatchChannel,
    qvGetFile, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

class QvBlob;

// Every blob channel alive, of all interpreters; changed under the lock.
std::vector<QvBlob*> sBlobs;

// The strategy of one blob channel: the value, the Tcl channel over it, and
// what tells whether the channel's row is still the one it was opened on.
class QvBlob : public SiasStrategy {
 public:
  // viewPath is the path of the row's view; the blob holds a reference on it
  // (which keeps a temporary row alive) and adds its own marker path, which
  // closing the storage detaches and inserting or removing rows marks.
  QvBlob(QvWorkspace::Item& item, QvPath& viewPath, const c7_BytesProp& memo, int row,
         bool hadColumn);
  ~QvBlob() override;
  QvBlob(const QvBlob&) = delete;
  QvBlob& operator=(const QvBlob&) = delete;

  // Null while the value can be reached; otherwise why not, for good.
  const char* Problem();
  // The value's current size, once Problem() said it can be reached.
  int ValueSize() { return (int)FileSize(); }
  // Fails a driver call with why the value cannot be reached.
  int Refuse(const char* why, int* errorCodePtr);
  // The item that closes, with its storage.
  void Closing(const QvWorkspace::Item& item);

  Tcl_Channel channel;
  int channelMask;
  int watchMask;
  Tcl_Interp* interp;
  // A readiness event of this channel waits in the event queue.
  bool eventQueued;

 private:
  // Whether the path text after the tag still leads to this blob's view, and
  // the view keeps the layout it had.
  bool StillInPlace() const;
  // The stored layout of the view, "" when it has none.
  c7_String Layout() const;
  void Stop(const char* why);

  QvPath* _viewPath;
  QvPath* _marker;
  // The path text after the storage tag: "people!0.kids" for db.people!0.kids.
  c7_String _rest;
  // The generation in which the view was last found in its place.
  int _checked;
  // The view had the property when the channel opened.
  bool _hadColumn;
  c7_String _layout;
  const char* _problem;
};

// The marker is a path of the text view!row that no cursor ever gets (it is
// never taken as resolved), listed with the item's paths.
QvBlob::QvBlob(QvWorkspace::Item& item, QvPath& viewPath, const c7_BytesProp& memo_, int row_,
               bool hadColumn)
    : SiasStrategy(item.storage, viewPath.view, memo_, row_),
      channel(nullptr),
      channelMask(0),
      watchMask(0),
      interp(nullptr),
      eventQueued(false),
      _viewPath(&viewPath),
      _marker(nullptr),
      _checked(QvWorkspace::Generation()),
      _hadColumn(hadColumn),
      _problem(nullptr) {
  _layout = Layout();
  const char* text = viewPath.text;
  f7_GetToken(text);
  _rest = text;
  // The marker is parsed from the view's text, which names what the cursor
  // named already, and only then given its row.
  const char* at = viewPath.text;
  _marker = new QvPath(*viewPath.workspace, at, nullptr);
  char number[16];
  snprintf(number, sizeof number, "!%d", row);
  try {
    _marker->text = viewPath.text + number;
    _marker->resolved = false;
    sBlobs.push_back(this);
    try {
      item.paths.Add(_marker);
    } catch (...) {
      sBlobs.pop_back();
      throw;
    }
  } catch (...) {
    _marker->Refs(-1);
    throw;
  }
  _viewPath->Refs(1);
}

QvBlob::~QvBlob() {
  for (size_t i = 0; i < sBlobs.size(); ++i)
    if (sBlobs[i] == this) {
      sBlobs.erase(sBlobs.begin() + i);
      break;
    }
  _marker->Refs(-1);
  _viewPath->Refs(-1);
  if (channel != nullptr && interp != nullptr)
    Tcl_UnregisterChannel(interp, channel);
}

void QvBlob::Stop(const char* why) {
  _problem = why;
  Release();
}

void QvBlob::Closing(const QvWorkspace::Item& item) {
  if (_problem == nullptr && storage.Seq() == item.storage.Seq())
    Stop(kStorageClosed);
}

bool QvBlob::StillInPlace() const {
  const char* p = _rest;
  c7_View here = storage;
  if (*p != 0) {
    c7_String name = f7_GetToken(p);
    int column = here.FindPropIndexByName(name);
    if (column < 0 || here.NthProperty(column).Type() != 'V')
      return false;
    here = c7_ViewRef(here.NthProperty(column)(here[0]));
  }
  while (*p != 0) {
    if (!isdigit((unsigned char)*p))
      return false;
    int index = f7_RowNumber(f7_GetToken(p));
    c7_String sub = f7_GetToken(p);
    int column = here.FindPropIndexByName(sub);
    if (column < 0 || here.NthProperty(column).Type() != 'V' || index < 0 ||
        index >= here.GetSize())
      return false;
    here = c7_ViewRef(here.NthProperty(column)(here[index]));
  }
  return here.Seq() == view.Seq() && Layout() == _layout;
}

c7_String QvBlob::Layout() const {
  const char* layout = view.Description();
  return layout != nullptr ? layout : "";
}

const char* QvBlob::Problem() {
  if (_problem != nullptr)
    return _problem;
  if (_marker->workspace == nullptr)
    Stop(kStorageClosed);
  else if (_marker->resolvedGeneration == -1)
    Stop(kRowMoved);
  else if (_checked != QvWorkspace::Generation() && !StillInPlace())
    Stop(kViewChanged);
  else if (!IsValid())
    Stop(kRowMoved);
  else {
    _checked = QvWorkspace::Generation();
    int column = view.FindPropIndexByName(memo.Name());
    if (column >= 0 ? view.NthProperty(column).Type() != 'B' : _hadColumn)
      Stop(kViewChanged);
  }
  return _problem;
}

int QvBlob::Refuse(const char* why, int* errorCodePtr) {
  *errorCodePtr = EINVAL;
  // Tcl takes the last element of an odd-length list as the message and the
  // pairs before it as return options: here there are none.
  if (channel != nullptr) {
    Tcl_Obj* message = Tcl_NewStringObj(why, -1);
    Tcl_SetChannelError(channel, Tcl_NewListObj(1, &message));
  }
  return -1;
}

// Called by every item that closes: the channels on its storage stop, and let
// go of it before the item does, so that it closes as if they were not there.
void f_ItemClosing(QvWorkspace::Item& item) {
  for (size_t i = 0; i < sBlobs.size(); ++i)
    sBlobs[i]->Closing(item);
}

// A readiness event: the standard header, then the channel's blob.
struct QvEvent {
  Tcl_Event header;
  QvBlob* blob;
};

int qvEventProc(Tcl_Event* event, int flags) {
  if ((flags & TCL_FILE_EVENTS) == 0)
    return 0;
  QvBlob* blob = ((QvEvent*)event)->blob;
  blob->eventQueued = false;
  // The handlers may close the channel: the blob is not touched afterwards.
  if (blob->watchMask != 0)
    Tcl_NotifyChannel(blob->channel, blob->watchMask);
  return 1;
}

int qvEventFilter(Tcl_Event* event, ClientData data) {
  return event->proc == qvEventProc && ((QvEvent*)event)->blob == (QvBlob*)data;
}

// The channel is always ready, as a file is: while Tcl watches it, one event
// waits in the queue, and Tcl asks again after each notification.
void qvWatchChannel(ClientData data, int mask) {
  QvBlob* blob = (QvBlob*)data;
  blob->watchMask = mask & blob->channelMask;
  if (blob->watchMask == 0 || blob->eventQueued)
    return;
  Tcl_Time now = {0, 0};
  Tcl_SetMaxBlockTime(&now);
  QvEvent* event = (QvEvent*)Tcl_Alloc(sizeof(QvEvent));
  event->header.proc = qvEventProc;
  event->header.nextPtr = nullptr;
  event->blob = blob;
  blob->eventQueued = true;
  Tcl_QueueEvent(&event->header, TCL_QUEUE_TAIL);
}

int qvGetFile(ClientData, int, ClientData*) { return TCL_ERROR; }

int qvClose(ClientData data, Tcl_Interp*) {
  QvBlob* blob = (QvBlob*)data;
  Tcl_DeleteEvents(qvEventFilter, blob);
  try {
    QvLock lock(nullptr);
    blob->channel = nullptr;
    delete blob;
  } catch (...) {
  }
  return 0;
}

int qvInput(ClientData data, char* buffer, int length, int* errorCodePtr) {
  QvBlob* blob = (QvBlob*)data;
  try {
    QvLock lock(nullptr);
    const char* problem = blob->Problem();
    if (problem != nullptr)
      return blob->Refuse(problem, errorCodePtr);
    return blob->DataRead(-1, buffer, length);
  } catch (...) {
    *errorCodePtr = ENOMEM;
    return -1;
  }
}

int qvOutput(ClientData data, const char* buffer, int length, int* errorCodePtr) {
  QvBlob* blob = (QvBlob*)data;
  try {
    QvLock lock(nullptr);
    const char* problem = blob->Problem();
    if (problem != nullptr)
      return blob->Refuse(problem, errorCodePtr);
    blob->SetFailure(0);
    blob->DataWrite(-1, buffer, length);
    if (blob->Failure() == 0)
      return length;
    *errorCodePtr = EINVAL;
    return -1;
  } catch (...) {
    *errorCodePtr = ENOMEM;
    return -1;
  }
}

int qvSeek(ClientData data, long offset, int mode, int* errorCodePtr) {
  QvBlob* blob = (QvBlob*)data;
  try {
    QvLock lock(nullptr);
    const char* problem = blob->Problem();
    if (problem != nullptr)
      return blob->Refuse(problem, errorCodePtr);
    long base = 0;
    if (mode == SEEK_CUR)
      base = blob->Position();
    else if (mode == SEEK_END)
      base = blob->ValueSize();
    else if (mode != SEEK_SET)
      base = -1;
    long target = base + offset;
    if (base < 0 || target < 0 || target > 0x7FFFFFFF) {
      *errorCodePtr = EINVAL;
      return -1;
    }
    blob->DataSeek(target);
    return (int)target;
  } catch (...) {
    *errorCodePtr = ENOMEM;
    return -1;
  }
}

// Whether the text of a property argument carries a type: "data:B".
bool f_IsTyped(Tcl_Obj* name) {
  int length = 0;
  const char* text = Tcl_GetStringFromObj(name, &length);
  return length > 2 && text[length - 2] == ':';
}

}  // namespace

int QvTcl::ChannelCmd() {
  // 1. An existing row, on its view's path.
  c7_RowRef rowRef = asRowRef(objv[1], 1);
  if (errorCode != TCL_OK)
    return errorCode;
  QvPath* path = AsPath(objv[1]);
  int row = AsIndex(objv[1]);
  c7_View view = held.back();

  // 2. The property, used as a bytes property; a column of that name of
  // another type is not written as bytes.
  const c7_Property& prop = properties.Lookup(objv[2], view);
  c7_BytesProp memo(prop.Name());
  int column = view.FindPropIndexByName(memo.Name());
  if ((column >= 0 && view.NthProperty(column).Type() != 'B') ||
      (column < 0 && prop.Type() != 'B' && f_IsTyped(objv[2])))
    return Fail(kNotBytes);

  // 3. The mode.
  int mode = kModeRead;
  if (objc > 3) {
    mode = tcl_GetIndexFromObj(objv[3], kChannelOptions);
    if (errorCode != TCL_OK)
      return errorCode;
  }

  // 4. The storage of the path.
  const char* text = path->text;
  QvWorkspace::Item* item = workspace->Find(f7_GetToken(text));
  if (item == nullptr || path->workspace != workspace || path->text.IsEmpty())
    return Fail("no storage with this name");
  if (mode != kModeRead && CheckChangeable(objv[1]) != TCL_OK)
    return errorCode;

  // 5. A value to be written is there as a column; "write" empties it.
  if (mode != kModeRead && column < 0)
    view.AddProperty(memo);
  if (mode == kModeWrite)
    memo(rowRef) = c7_Bytes();

  // 6. The channel mask.
  int mask = mode == kModeRead ? TCL_READABLE
             : mode == kModeWrite ? TCL_WRITABLE
                                  : TCL_READABLE | TCL_WRITABLE;

  // 7. The strategy and the channel over it.
  QvWorkspace::Item::closing = f_ItemClosing;
  QvBlob* blob = new QvBlob(*item, *path, memo, row, column >= 0 || mode != kModeRead);
  char name[32];
  snprintf(name, sizeof name, "qv%d", ++qvChanSeq);
  blob->watchMask = 0;
  blob->channelMask = mask;
  blob->interp = interp;
  blob->channel = Tcl_CreateChannel(&qvChannelType, name, blob, mask);
  // Every write costs a pass over the value it writes into, so writes come
  // in large pieces.
  Tcl_SetChannelBufferSize(blob->channel, kBufferSize);

  // 8. "append" starts at the end.
  if (mode == kModeAppend)
    Tcl_Seek(blob->channel, 0, SEEK_END);

  // 9. The interpreter holds the channel.
  Tcl_RegisterChannel(interp, blob->channel);
  return tcl_SetObjResult(tcl_NewStringObj(name));
}
