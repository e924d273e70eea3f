// JSON and tab-separated text of values and rows.
#include "encode.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "datafile.h"

namespace qvtool {

namespace {

// Appends the text of values to a string the caller owns, choosing the reader and the form by the
// property's type letter; a letter without a case of its own is written as bytes. AppendJsonRow,
// AppendJsonValue and AppendJsonView call one another, going one subview deeper each round until a
// row has no subviews or a subview has no rows. AppendTsvRow writes flat cells itself and uses the
// JSON functions for a subview, whose text it then escapes like any other cell.
const char kHexDigits[] = "0123456789abcdef";
const char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The length of the valid UTF-8 sequence at p (at most end - p bytes long),
// or 0 when the bytes there are not one: overlong forms, surrogates and
// values past U+10FFFF are invalid.
size_t Utf8Length(const unsigned char* p, const unsigned char* end) {
  unsigned char lead = p[0];
  size_t length;
  unsigned long value;
  if (lead < 0x80)
    return 1;
  // Leads C0 and C1 could only begin overlong forms, 80 to BF are continuation bytes, and F5
  // upwards would pass U+10FFFF, so all of these fall through to 0.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  } else {
    return 0;
  }
  // Must come before the loop, which would otherwise read past the end when a sequence is cut
  // short.
  if ((size_t)(end - p) < length)
    return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80)
      return 0;
    // Each continuation byte adds six bits: C3 A9 starts with 3, and 3 << 6 | 0x29 gives 0xE9.
    value = value << 6 | (p[i] & 0x3F);
  }
  // The lead byte alone does not rule these out: E0 80 80 decodes to 0, ED A0 80 to the surrogate
  // 0xD800 and F4 90 80 80 to 0x110000.
  if ((length == 3 && value < 0x800) || (length == 4 && value < 0x10000) || value > 0x10FFFF ||
      (value >= 0xD800 && value <= 0xDFFF))
    return 0;
  return length;
}

void AppendEscape(std::string& out, unsigned code) {
  // Room for the backslash, the u, four digits and the NUL, 7 bytes in all, so code must not
  // exceed 0xFFFF; the callers here pass at most 0xDCFF.
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\u%04x", code);
  out += buffer;
}

template <typename T>
void AppendShortest(std::string& out, T value, bool quoted) {
  const char* special = nullptr;
  if (std::isnan(value))
    special = "NaN";
  else if (std::isinf(value))
    special = value > 0 ? "Infinity" : "-Infinity";
  // Handled ahead of to_chars, whose "nan" and "inf" are not JSON numbers either.
  if (special != nullptr) {
    if (quoted)
      out += '"';
    out += special;
    if (quoted)
      out += '"';
    return;
  }
  // The shortest form of a double takes at most 24 characters, so the conversion fits and its
  // error code is not tested.
  char buffer[64];
  std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void AppendTsvText(std::string& out, const std::string& text) {
  for (char c : text) {
    switch (c) {
      // The backslash has to be doubled as well, or a text holding a backslash and an n would look
      // the same as an escaped newline.
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
}

void AppendJsonView(std::string& out, const c7_View& view, BytesForm form) {
  out += '[';
  for (int row = 0; row < view.GetSize(); ++row) {
    if (row > 0)
      out += ',';
    AppendJsonRow(out, view, row, form);
  }
  out += ']';
}

// One value as JSON; text cells are quoted, numbers are not.
void AppendJsonValue(std::string& out, const c7_View& view, int row, int col, BytesForm form) {
  switch (view.NthProperty(col).Type()) {
    case 'I':
      out += std::to_string(IntAt(view, row, col));
      break;
    case 'L':
      out += std::to_string(LongAt(view, row, col));
      break;
    case 'F':
      AppendFloat(out, FloatAt(view, row, col), true);
      break;
    case 'D':
      AppendDouble(out, DoubleAt(view, row, col), true);
      break;
    case 'S':
      AppendJsonString(out, TextAt(view, row, col));
      break;
    case 'V':
      AppendJsonView(out, SubviewAt(view, row, col), form);
      break;
    default:
      // Hex and base64 digits never need escaping in JSON, so plain quotes are enough.
      out += '"';
      AppendBytes(out, BytesAt(view, row, col), form);
      out += '"';
      break;
  }
}

}  // namespace

void AppendJsonString(std::string& out, const std::string& text) {
  const unsigned char* p = (const unsigned char*)text.data();
  const unsigned char* end = p + text.size();
  out += '"';
  while (p < end) {
    unsigned char c = *p;
    size_t length = Utf8Length(p, end);
    if (length == 0) {
      AppendEscape(out, 0xDC00 + c);
      ++p;
      continue;
    }
    // Longer sequences are dealt with first, so the tests of c below see only ASCII.
    if (length > 1) {
      out.append((const char*)p, length);
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      AppendEscape(out, c);
    } else {
      out += (char)c;
    }
    p += length;
  }
  out += '"';
}

void AppendDouble(std::string& out, double value, bool quoted) { AppendShortest(out, value, quoted); }

// Converting as a float matters: 0.1f gives 0.1, while the same value widened to double would give
// 0.10000000149011612.
void AppendFloat(std::string& out, float value, bool quoted) { AppendShortest(out, value, quoted); }

void AppendBytes(std::string& out, const std::string& bytes, BytesForm form) {
  const unsigned char* p = (const unsigned char*)bytes.data();
  size_t size = bytes.size();
  if (form == BytesForm::kHex) {
    for (size_t i = 0; i < size; ++i) {
      out += kHexDigits[p[i] >> 4];
      out += kHexDigits[p[i] & 15];
    }
    return;
  }
  // Base64 with padding: three bytes make four digits.
  for (size_t i = 0; i < size; i += 3) {
    // The bytes fill a 24-bit group from the top, and missing ones stay zero. The single byte 0x4D
    // gives 0x4D0000, whose first two digits are 19 and 16, T and Q; the two absent bytes become
    // padding, so the result is TQ==.
    unsigned long group = (unsigned long)p[i] << 16;
    if (i + 1 < size)
      group |= (unsigned long)p[i + 1] << 8;
    if (i + 2 < size)
      group |= p[i + 2];
    out += kBase64Digits[(group >> 18) & 63];
    out += kBase64Digits[(group >> 12) & 63];
    out += i + 1 < size ? kBase64Digits[(group >> 6) & 63] : '=';
    out += i + 2 < size ? kBase64Digits[group & 63] : '=';
  }
}

void AppendJsonRow(std::string& out, const c7_View& view, int row, BytesForm form) {
  out += '{';
  for (int col = 0; col < view.NumProperties(); ++col) {
    if (col > 0)
      out += ',';
    AppendJsonString(out, view.NthProperty(col).Name());
    out += ':';
    AppendJsonValue(out, view, row, col, form);
  }
  out += '}';
}

void AppendTsvRow(std::string& out, const c7_View& view, int row, BytesForm form) {
  for (int col = 0; col < view.NumProperties(); ++col) {
    if (col > 0)
      out += '\t';
    switch (view.NthProperty(col).Type()) {
      case 'I':
        out += std::to_string(IntAt(view, row, col));
        break;
      case 'L':
        out += std::to_string(LongAt(view, row, col));
        break;
      case 'F':
        AppendFloat(out, FloatAt(view, row, col), false);
        break;
      case 'D':
        AppendDouble(out, DoubleAt(view, row, col), false);
        break;
      case 'S':
        AppendTsvText(out, TextAt(view, row, col));
        break;
      case 'V': {
        std::string json;
        AppendJsonView(json, SubviewAt(view, row, col), form);
        // The JSON is escaped a second time as cell text, so a newline inside a subview's string
        // ends up as two backslashes and an n. A reader must undo the cell escapes first and parse
        // the JSON after that.
        AppendTsvText(out, json);
        break;
      }
      default:
        AppendBytes(out, BytesAt(view, row, col), form);
        break;
    }
  }
}

}  // namespace qvtool
