// c7_Field: one node of a parsed structure description such as
// people[name:S,age:I,kids[^]], and the two ways of printing a tree back.
// Every text parses into some tree; the parser never reads past the NUL.
#ifndef QV_MODEL_FIELD_H
#define QV_MODEL_FIELD_H

#include <memory>
#include <vector>

#include "qv/array.h"
#include "qv/string.h"

class c7_Field {
 public:
  // Brackets nested deeper than this are skipped up to their closing ']': the
  // field before them becomes a subview without subfields.
  static const int kMaxNesting = 256;

  // Parses one field at text and advances text past it. parent is the
  // enclosing field, null for a root. A description of several views is parsed
  // as a root by wrapping it in "[" and "]".
  c7_Field(const char*& text, c7_Field* parent = nullptr);
  ~c7_Field();
  c7_Field(const c7_Field&) = delete;
  c7_Field& operator=(const c7_Field&) = delete;

  // The subfields reported are those of the indirect field: this one, or the
  // parent for a recursive subview written as name[^].
  int NumSubFields() const;
  c7_Field& SubField(int i) const;

  const c7_String& Name() const { return _name; }
  // The type letter, with 'M' reported as 'B'.
  char Type() const { return _type == 'M' ? 'B' : _type; }
  // The type letter as written after case folding, or 'V' for a subview.
  char OrigType() const { return _type; }
  bool IsRepeating() const { return _type == 'V'; }
  // A subview written as name[^], whose subfields are its parent's.
  bool IsRecursive() const { return _indirect != this; }
  // Replaces a plain value type letter; used when a restructure keeps a
  // column's stored type, so that the structure describes what is stored.
  void _SetType(char type) { _type = type; }

  // name[subfields] for a subview, else name:T. With anonymous set the
  // outermost name is printed as "?".
  c7_String Description(bool anonymous = false) const;
  // The subfield descriptions joined with ",", or "^" for a recursive field.
  // The argument has no effect.
  c7_String DescribeSubFields(bool = false) const;

 private:
  // Owned; empty for a recursive field.
  std::vector<std::unique_ptr<c7_Field>> _subFields;
  char _type;
  c7_Field* _indirect;
  c7_String _name;

  c7_Field(const char*& text, c7_Field* parent, int depth);
  void _ParseName(const char*& text);
  void _ParseSubFields(const char*& text, int depth);
  void _AppendDescription(c7_BaseArray& out, bool anonymous) const;
  void _AppendSubFields(c7_BaseArray& out) const;
};

#endif
