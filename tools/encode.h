// Text forms of values for qvtool's dump: JSON (strings, numbers, bytes) and
// tab-separated cells, and whole rows with their subviews nested.
#ifndef QVTOOL_ENCODE_H
#define QVTOOL_ENCODE_H

#include <string>

#include "qv.h"

namespace qvtool {

enum class BytesForm { kHex, kBase64 };

// A JSON string literal of text. Valid UTF-8 passes as it is (with the
// characters JSON needs escaped); every byte that is not part of valid UTF-8
// becomes the escape of U+DC00 plus the byte (\udc80 to \udcff), which no
// valid text produces, so the bytes can be told apart and restored.
void AppendJsonString(std::string& out, const std::string& text);
// The shortest decimal form that reads back as the same value; NaN and the
// infinities as the strings "NaN", "Infinity" and "-Infinity" (quoted for
// JSON when quoted is set).
void AppendDouble(std::string& out, double value, bool quoted);
void AppendFloat(std::string& out, float value, bool quoted);
void AppendBytes(std::string& out, const std::string& bytes, BytesForm form);

// Row row of view as a JSON object of its properties in column order;
// subviews are arrays of such objects.
void AppendJsonRow(std::string& out, const c7_View& view, int row, BytesForm form);
// The values of row row, one tab-separated cell each. Text escapes
// backslash, tab, newline and carriage return as \\, \t, \n and \r; a subview
// cell holds its rows as JSON.
void AppendTsvRow(std::string& out, const c7_View& view, int row, BytesForm form);

}  // namespace qvtool

#endif
