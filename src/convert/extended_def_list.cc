// The /DEF converter for extended FILES.BBS lists: entry lines that carry
// size, date, time or a download counter behind the name, and descriptions
// that run on over indented continuation lines.
#include <iterator>
#include <string>
#include <string_view>

#include "base/archive_name.h"
#include "base/kept_lines.h"
#include "base/list_fields.h"
#include "base/text.h"
#include "convert/conversion_frame.h"
#include "convert/converters.h"
#include "convert/working_list.h"

namespace veskar {
namespace {

using fields::IsSpace;
using fields::SkipSpace;

bool IsOneOf(char c, std::string_view set) {
  return set.find(c) != std::string_view::npos;
}

// A size field here may be a bare number: it stands where a size stands.
size_t SizeField(std::string_view s, size_t at) {
  return fields::Size(s, at, fields::Unit::kOptional);
}

using FieldReader = size_t (*)(std::string_view s, size_t at);
constexpr FieldReader kFieldKinds[] = {SizeField, fields::Date, fields::Time,
                                       fields::Counter};

// The text between `from` and the end of the line, without blanks or tabs
// at its end.
std::string_view TextFrom(std::string_view s, size_t from) {
  size_t end = s.size();
  while (end > from && IsSpace(s[end - 1])) --end;
  return s.substr(from, end - from);
}

// Where the description of an entry line begins: behind the leading fields,
// at most one of each kind, in any order. The first word that is no field,
// or a field of a kind already taken ("48213 100 games"), begins it.
size_t DescriptionStart(std::string_view line, size_t name_end) {
  bool taken[std::size(kFieldKinds)] = {};
  size_t at = SkipSpace(line, name_end);
  for (bool took = true; took && at < line.size();) {
    took = false;
    for (size_t kind = 0; kind < std::size(kFieldKinds) && !took; ++kind) {
      if (taken[kind]) continue;
      size_t end = kFieldKinds[kind](line, at);
      if (end == fields::kNoField) continue;
      taken[kind] = took = true;
      at = SkipSpace(line, end);
    }
  }
  return at;
}

// A continuation line's text: behind its indent, one "|" or "+" marker and
// the blanks after it.
std::string_view ContinuationText(std::string_view line) {
  size_t at = SkipSpace(line, 0);
  if (at < line.size() && IsOneOf(line[at], "|+")) at = SkipSpace(line, at + 1);
  return TextFrom(line, at);
}

// The same, as the author laid it out (--keep-lines): behind the indent
// and the marker only the one blank that parts the marker from the text
// goes, so that the blanks of a drawing or a table stay.
std::string_view KeptContinuationText(std::string_view line) {
  size_t at = SkipSpace(line, 0);
  if (at < line.size() && IsOneOf(line[at], "|+")) {
    ++at;
    if (at < line.size() && IsSpace(line[at])) ++at;
  }
  return TextFrom(line, at);
}

class ExtendedDefRule : public EntryRule {
 public:
  explicit ExtendedDefRule(bool keep_lines) : keep_lines_(keep_lines) {}

  void Line(Channels& ch, int channel, std::string_view line) override {
    if (SkipSpace(line, 0) == line.size()) return;  // blanks only, or empty
    if (IsSpace(line.front())) {
      if (open_ && keep_lines_) KeepLine(KeptContinuationText(line));
      if (open_ && !keep_lines_) Join(ContinuationText(line));
      return;
    }
    WriteEntry(ch, channel);
    size_t name_end = ReadNameField(line, NameEnd::kBlankOrTab).end;
    name_ = line.substr(0, name_end);
    description_ = TextFrom(line, DescriptionStart(line, name_end));
    open_ = true;
  }

  void End(Channels& ch, int channel) override { WriteEntry(ch, channel); }

 private:
  void Join(std::string_view piece) {
    if (piece.empty()) return;
    if (!description_.empty()) description_ += kBlank;
    description_ += piece;
  }

  // Joined as without the option, with a mark before the line's text; an
  // empty line stays, as a line of the author's.
  void KeepLine(std::string_view text) {
    if (!description_.empty()) description_ += kBlank;
    description_ += kLineMark;
    description_ += text;
  }

  // As the plain /DEF rule writes a line: the name field as it stands in
  // the list, quotes and all, then the description.
  void WriteEntry(Channels& ch, int channel) {
    if (!open_) return;
    WriteNameField(ch, channel, name_);
    ch.WriteText(channel, description_);
    ch.EndLine(channel);
    open_ = false;
  }

  bool keep_lines_;
  bool open_ = false;
  std::string name_;
  std::string description_;
};

}  // namespace

void ConvertExtendedDefList(Workplace& w, std::string_view list_name) {
  ExtendedDefRule rule(w.options.keep_lines);
  RunConversionFrame(w, list_name, kDefFileType, rule);
}

}  // namespace veskar
