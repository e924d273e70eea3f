// Paths: tokens, the resolution of path text into a view, and the counted
// path objects that cursor values share.
#include "path.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "workspace.h"

bool f7_IsTokenChar(unsigned char c) {
  return isalnum(c) || c == '_' || c == '%' || c == ':' || c >= 0x80;
}

c7_String f7_GetToken(const char*& p) {
  const char* start = p;
  while (f7_IsTokenChar((unsigned char)*p))
    ++p;
  c7_String token(start, (int)(p - start));
  if (*p != 0)
    ++p;
  return token;
}

int f7_RowNumber(const char* text) {
  long value = strtol(text, nullptr, 10);
  if (value > INT_MAX)
    return INT_MAX;
  if (value < INT_MIN)
    return INT_MIN;
  return (int)value;
}

QvPath::QvPath(QvWorkspace& workspace_, const char*& at, Tcl_Interp* interp)
    : refCount(1),
      workspace(&workspace_),
      text(at),
      resolvedGeneration(QvWorkspace::Generation()),
      resolved(false) {
  if (text.IsEmpty()) {
    workspace->AllocTempRow(text);
    AttachView(interp);
    return;
  }
  int consumed = AttachView(interp);
  at += consumed;
  if (!resolved && consumed == text.GetLength())
    return;
  // Drop the separators in front of a trailing row number: db.people!3 keeps
  // db.people.
  while (consumed > 0 && (unsigned char)text[consumed - 1] < '0')
    --consumed;
  if (consumed < text.GetLength())
    text = text.Left(consumed);
}

QvPath::QvPath(const char* text_)
    : refCount(1), workspace(nullptr), text(text_), resolvedGeneration(-1), resolved(false) {}

QvPath* QvPath::NewDetached(const char* text) { return new QvPath(text); }

// A destructor must not throw: forgetting a temporary row rewrites it, which
// may fail for want of memory; the row is rewritten again when handed out.
QvPath::~QvPath() {
  if (workspace == nullptr)
    return;
  try {
    workspace->ForgetPath(this);
  } catch (...) {
  }
}

int QvPath::AttachView(Tcl_Interp*) {
  const char* start = text;
  const char* p = start;
  int whole = text.GetLength();
  resolved = false;
  c7_String tag = f7_GetToken(p);
  QvWorkspace::Item* item = workspace != nullptr ? workspace->Find(tag) : nullptr;
  if (item == nullptr) {
    view = c7_View();
    return (int)(p - start);
  }
  resolved = true;
  if (*p == 0) {
    view = item->storage;
    return (int)(p - start);
  }
  c7_String name = f7_GetToken(p);
  view = item->storage.View(name);
  while (*p != 0) {
    // What follows is not a row number: the rest names nothing, and none of
    // it is left as the cursor's row.
    if (!isdigit((unsigned char)*p)) {
      view = c7_View();
      resolved = false;
      return whole;
    }
    const char* rowStart = p;
    int row = f7_RowNumber(f7_GetToken(p));
    if (*p == 0)
      return (int)(rowStart - start);
    c7_String sub = f7_GetToken(p);
    int column = view.FindPropIndexByName(sub);
    if (column < 0 || view.NthProperty(column).Type() != 'V')
      return (int)(rowStart - start);
    if (row < 0 || row >= view.GetSize()) {
      view = c7_View();
      resolved = false;
      break;
    }
    view = c7_ViewRef(view.NthProperty(column)(view[row]));
  }
  return (int)(p - start);
}

int QvPath::Refs(int n) {
  refCount += n;
  if (refCount <= 0 && n < 0) {
    delete this;
    return 0;
  }
  return refCount;
}

void QvPath::Detach(bool clearView) {
  resolvedGeneration = -1;
  workspace = nullptr;
  if (!clearView)
    return;
  try {
    view = c7_View();
  } catch (...) {
  }
}

bool QvPath::IsCurrent() const {
  return resolved && resolvedGeneration == QvWorkspace::Generation();
}
