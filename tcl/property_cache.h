// QvPropertyCache: property names resolved against views, remembered across
// calls. A name object often loses its "qvProperty" representation between
// calls (a script uses the same literal as a variable name), so each command
// object keeps this small cache keyed by the name's text instead.
#ifndef QVTCL_PROPERTY_CACHE_H
#define QVTCL_PROPERTY_CACHE_H

#include <tcl.h>

#include <string>
#include <vector>

#include "qv.h"

class QvPropertyCache {
 public:
  QvPropertyCache();

  // The property name names in view, exactly as AsProperty resolves it: a
  // typed name ("age:I") is taken as it is, a plain name takes its type from
  // view ('S' when view lacks it). Each use of a remembered entry is checked
  // against view, so another view or a changed layout never sees a stale
  // property. The reference stays valid until the next Lookup. When column
  // is given it receives the column of view that a plain name found, kAbsent
  // for a plain name that view lacks, or kTyped for a typed name.
  const c7_Property& Lookup(Tcl_Obj* name, const c7_View& view, int* column = nullptr);

  static const int kTyped = -2;
  static const int kAbsent = -1;

 private:
  // column: the column of prop in the view it was resolved against, or
  // kTyped for a typed name, or kAbsent for a plain name that view lacked.
  struct Entry {
    std::string text;
    int column;
    c7_Property prop;
  };

  static const size_t kCapacity = 8;

  std::vector<Entry> _entries;
  // The entry that the next miss replaces once the cache is full, and the
  // entry found last.
  size_t _next;
  size_t _last;

  // The slow path of Lookup: resolves the name and keeps it.
  const c7_Property& Add(Tcl_Obj* name, const char* text, int length, const c7_View& view,
                         int* column);
  static bool IsValid(const Entry& entry, const c7_View& view);
  static Entry Resolve(Tcl_Obj* name, const std::string& text, const c7_View& view);
};

#endif
