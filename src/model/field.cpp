// Parsing structure descriptions into c7_Field trees and printing them back.
#include "model/field.h"

#include <strings.h>

#include <cctype>
#include <cstring>

namespace {

// The set of names of one subfield list, ignoring letter case as strcasecmp
// does, so that dropping duplicates stays linear in the length of the list.
// Open addressing; a slot holds a position in the list plus one, 0 when free.
class NameIndex {
 public:
  using Fields = std::vector<std::unique_ptr<c7_Field>>;

  explicit NameIndex(const Fields& fields) : _fields(fields), _used(0) {
    _slots.SetSize(kFirstSize);
  }

  bool Contains(const char* name) const {
    for (int s = Home(name); _slots.GetAt(s) != 0; s = Next(s))
      if (strcasecmp(NameAt(_slots.GetAt(s) - 1), name) == 0)
        return true;
    return false;
  }

  // Positions are added in order: 0, 1, 2, ...
  void Add(int position) {
    if (2 * (_used + 1) > _slots.GetSize())
      Rehash(2 * _slots.GetSize());
    Place(position);
    ++_used;
  }

 private:
  static const int kFirstSize = 16;

  const Fields& _fields;
  c7_DWordArray _slots;
  int _used;

  const char* NameAt(int position) const {
    return _fields[position]->Name();
  }

  int Home(const char* name) const {
    unsigned hash = 2166136261u;
    for (; *name != 0; ++name)
      hash = (hash ^ (unsigned)tolower((unsigned char)*name)) * 16777619u;
    return (int)(hash & (unsigned)(_slots.GetSize() - 1));
  }

  int Next(int slot) const { return (slot + 1) & (_slots.GetSize() - 1); }

  void Place(int position) {
    int s = Home(NameAt(position));
    while (_slots.GetAt(s) != 0)
      s = Next(s);
    _slots.SetAt(s, position + 1);
  }

  void Rehash(int size) {
    _slots.SetSize(0);
    _slots.SetSize(size);
    for (int p = 0; p < _used; ++p)
      Place(p);
  }
};

// Moves text past the matching ']' of a '[' already consumed, or to the NUL.
void SkipBracketed(const char*& text) {
  int open = 1;
  for (; *text != 0 && open > 0; ++text) {
    if (*text == '[')
      ++open;
    else if (*text == ']')
      --open;
  }
}

void Append(c7_BaseArray& out, const char* s, int n) {
  if (n == 0)
    return;
  int at = out.GetLength();
  out.SetLength(at + n);
  memcpy(out.GetData(at), s, n);
}

c7_String ToString(const c7_BaseArray& out) {
  if (out.GetLength() == 0)
    return c7_String();
  return c7_String(out.GetData(0), out.GetLength());
}

}  // namespace

c7_Field::c7_Field(const char*& text, c7_Field* parent) : c7_Field(text, parent, 0) {}

c7_Field::c7_Field(const char*& text, c7_Field* parent, int depth) : _type('S'), _indirect(this) {
  _ParseName(text);
  if (*text != '[')
    return;
  ++text;
  _type = 'V';
  if (depth >= kMaxNesting) {
    SkipBracketed(text);
    return;
  }
  if (*text == '^') {
    ++text;
    if (parent != nullptr)
      _indirect = parent;
  }
  if (*text == ']') {
    ++text;
    return;
  }
  _ParseSubFields(text, depth + 1);
}

c7_Field::~c7_Field() {}

// The text up to the first ',', '[' or ']' is name:T or just a name (type 'S').
// Only the character right after the first ':' counts, with bit 0x20 cleared;
// at the end of the text that is the NUL itself.
void c7_Field::_ParseName(const char*& text) {
  size_t length = strcspn(text, ",[]");
  const char* colon = (const char*)memchr(text, ':', length);
  if (colon != nullptr) {
    _name = c7_String(text, (int)(colon - text));
    _type = (char)(colon[1] & ~0x20);
  } else {
    _name = c7_String(text, (int)length);
  }
  text += length;
}

// Each subfield is followed by one separator; a ',' continues the list and
// anything else ends it (the NUL is left in place). A recursive field parses
// its own subfields but keeps none, and a name seen before, ignoring case,
// keeps its first field.
void c7_Field::_ParseSubFields(const char*& text, int depth) {
  NameIndex names(_subFields);
  for (;;) {
    std::unique_ptr<c7_Field> sub(new c7_Field(text, this, depth));
    if (_indirect == this && !names.Contains(sub->_name)) {
      _subFields.push_back(std::move(sub));
      names.Add((int)_subFields.size() - 1);
    }
    char separator = *text;
    if (separator == 0)
      return;
    ++text;
    if (separator != ',')
      return;
  }
}

int c7_Field::NumSubFields() const { return (int)_indirect->_subFields.size(); }

c7_Field& c7_Field::SubField(int i) const { return *_indirect->_subFields[i]; }

c7_String c7_Field::Description(bool anonymous) const {
  c7_BaseArray out;
  _AppendDescription(out, anonymous);
  return ToString(out);
}

c7_String c7_Field::DescribeSubFields(bool) const {
  c7_BaseArray out;
  _AppendSubFields(out);
  return ToString(out);
}

// A type letter of code 0 (from a ':' at the end of the text) prints as
// nothing after the ':'.
void c7_Field::_AppendDescription(c7_BaseArray& out, bool anonymous) const {
  if (anonymous)
    Append(out, "?", 1);
  else
    Append(out, _name.Data(), _name.GetLength());
  char type = Type();
  if (type == 'V') {
    Append(out, "[", 1);
    _AppendSubFields(out);
    Append(out, "]", 1);
  } else {
    char tail[2] = {':', type};
    Append(out, tail, type != 0 ? 2 : 1);
  }
}

void c7_Field::_AppendSubFields(c7_BaseArray& out) const {
  if (_indirect != this) {
    Append(out, "^", 1);
    return;
  }
  for (size_t i = 0; i < _subFields.size(); ++i) {
    if (i > 0)
      Append(out, ",", 1);
    _subFields[i]->_AppendDescription(out, false);
  }
}
