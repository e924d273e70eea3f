// qvtool dump: every row of every top-level view (or of one), subviews
// nested, as JSON Lines or as tab-separated text.
#include <strings.h>

#include <cstdio>
#include <string>

#include "commands.h"
#include "encode.h"
#include "progress.h"

namespace qvtool {

namespace {

// Turns each row into one line of text and writes it to standard output. RunDump settles the
// options before it opens the file, then narrows the list of views if one was asked for. For each
// row it builds the line, which is what decodes the values, then tests for damage, and only then
// writes. A row that raises the damage flag is therefore left out, while the rows before it have
// been written. One string is used again for all lines, so the functions that fill it start by
// assigning, not appending.
enum class Format { kJsonLines, kTsv };

// One line per row: {"view":NAME,"row":N,"values":{PROPERTY:VALUE,...}}.
void DumpJsonLines(const std::string& name, const c7_View& view, int row, BytesForm form,
                   std::string& line) {
  line = "{\"view\":";
  AppendJsonString(line, name);
  line += ",\"row\":" + std::to_string(row) + ",\"values\":";
  AppendJsonRow(line, view, row, form);
  line += "}\n";
}

// A header line "view", "row" and the property names, then one line per
// row: the view's name, the row number and the values.
void TsvHeader(const c7_View& view, std::string& line) {
  line = "view\trow";
  for (int col = 0; col < view.NumProperties(); ++col) {
    line += '\t';
    line += view.NthProperty(col).Name();
  }
  line += '\n';
}

void DumpTsv(const std::string& name, const c7_View& view, int row, BytesForm form,
             std::string& line) {
  line = name + "\t" + std::to_string(row);
  // AppendTsvRow puts tabs only between its cells, so the one before the first cell is added here.
  // Row 3 of "people" with the values Ann and 41 becomes people, 3, Ann, 41 with three tabs; a
  // view without properties gets no trailing tab.
  if (view.NumProperties() > 0)
    line += '\t';
  AppendTsvRow(line, view, row, form);
  line += '\n';
}

// The result is not tested for each line; the stream remembers a failure, and RunDump asks ferror
// at the end.
void Write(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace

int RunDump(const Args& args) {
  Parsed parsed;
  if (!ParseArgs(args, {}, {"--format", "--bytes"}, parsed))
    return UsageError("dump", parsed.error);
  if (parsed.help) {
    std::fputs(HelpText("dump"), stdout);
    return kExitOk;
  }
  if (parsed.operands.empty() || parsed.operands.size() > 2)
    return UsageError("dump", "expects FILE and at most one VIEW");
  std::string formatName = parsed.Value("--format", "jsonl");
  Format format;
  if (formatName == "jsonl" || formatName == "json")
    format = Format::kJsonLines;
  else if (formatName == "tsv")
    format = Format::kTsv;
  else
    return UsageError("dump", "unknown format \"" + formatName + "\" (jsonl or tsv)");
  std::string bytesName = parsed.Value("--bytes", "hex");
  BytesForm form;
  if (bytesName == "hex")
    form = BytesForm::kHex;
  else if (bytesName == "base64")
    form = BytesForm::kBase64;
  else
    return UsageError("dump", "unknown bytes form \"" + bytesName + "\" (hex or base64)");

  Datafile file(parsed.operands[0]);
  if (file.Status() != OpenStatus::kOk)
    return OpenError(file);
  std::vector<std::string> names = file.ViewNames();
  if (parsed.operands.size() == 2) {
    std::string wanted;
    // The comparison ignores case, but wanted takes the stored spelling, which TopView and the
    // output then use. If several names match, the last one wins.
    for (const std::string& name : names)
      if (strcasecmp(name.c_str(), parsed.operands[1].c_str()) == 0)
        wanted = name;
    if (wanted.empty())
      return UsageError("dump", "no view \"" + parsed.operands[1] + "\" in " + file.Path());
    names.assign(1, wanted);
  }

  Progress progress("dumping", file.FileSize());
  std::string line;
  for (const std::string& name : names) {
    c7_View view = file.TopView(name);
    int rowCount = view.GetSize();
    // Views differ in their columns, so each one starts with a header of its own.
    if (format == Format::kTsv) {
      TsvHeader(view, line);
      Write(line);
    }
    for (int row = 0; row < rowCount && !file.IsDamaged(); ++row) {
      progress.At(name, row, rowCount);
      if (format == Format::kJsonLines)
        DumpJsonLines(name, view, row, form, line);
      else
        DumpTsv(name, view, row, form, line);
      // Building the line may have met damage, in which case it can hold zeros in place of real
      // values and must not be written.
      if (file.IsDamaged())
        break;
      Write(line);
    }
    if (file.IsDamaged()) {
      // Pushes out the rows written so far before the message goes to standard error.
      std::fflush(stdout);
      return Fail(kExitDamaged, file.Path() + ": damage found in view " + name +
                                    "; run qvtool check for where");
    }
  }
  // Output is buffered, so a full disk may show up only at this flush; ferror covers writes that
  // failed earlier.
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    return Fail(kExitCannotWrite, "cannot write the output");
  return kExitOk;
}

}  // namespace qvtool
