// Paths: the text tag.view!row.subview!row parsed into a counted object that
// holds the view it names. Paths are cached inside cursor objects and listed
// by the storage item they point into, which detaches them when it closes.
#ifndef QVTCL_PATH_H
#define QVTCL_PATH_H

#include <tcl.h>

#include "qv.h"

class QvWorkspace;

// Whether c belongs to a token: letters, digits, '_', '%', ':' and bytes of
// 0x80 and above.
bool f7_IsTokenChar(unsigned char c);

// The next token at p: the longest run of letters, digits, '_', '%', ':' and
// bytes of 0x80 and above. p is advanced past it and past one separator
// character after it, unless that is the terminating NUL.
c7_String f7_GetToken(const char*& p);

// The decimal number at the start of text, limited to the int range.
int f7_RowNumber(const char* text);

class QvPath {
 public:
  // Parses the text at text with one reference held by the caller. text is
  // advanced past the part that names the view, so that it is left at a
  // trailing row number; the path keeps that part as its text. An empty text
  // yields a new temporary row of the workspace and is not advanced.
  QvPath(QvWorkspace& workspace, const char*& text, Tcl_Interp* interp);
  // A path that belongs to no workspace, with an empty view.
  static QvPath* NewDetached(const char* text);

  QvPath(const QvPath&) = delete;
  QvPath& operator=(const QvPath&) = delete;

  // Resolves text into view; returns how many characters of text name it
  // (all of them when the text names no view, so that its whole text stays
  // with the path). Sets resolved.
  int AttachView(Tcl_Interp* interp);
  // Adds n to the reference count; the path is deleted when a negative n
  // brings it to 0, and 0 is returned.
  int Refs(int n);
  // Cuts the path loose from its workspace: stale, and with clearView set an
  // empty view. It never calls into the workspace again. The text stays, so
  // that a cursor string made later still says what the cursor named.
  // Never throws: when even the empty view cannot be made, the old one stays.
  void Detach(bool clearView);
  // Whether the path was resolved in the current generation, named a view
  // and was not marked.
  bool IsCurrent() const;
  // Whether the text named a view. One that did not (a row number that is
  // not one, a row outside its view on the way to a subview, no storage) has
  // an empty view that is nobody's; such a path is never reused and never
  // current, since the same text may name a view once rows are added.
  bool IsResolved() const { return resolved; }

  int refCount;
  QvWorkspace* workspace;
  c7_View view;
  c7_String text;
  int resolvedGeneration;
  bool resolved;

 private:
  QvPath(const char* text);
  ~QvPath();
};

#endif
