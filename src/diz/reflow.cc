#include "diz/reflow.h"

#include <string>

#include "base/channels.h"
#include "base/text.h"
#include "diz/work_files.h"

namespace veskar {
namespace {

// Each pass uses five channels from its first: FILENAME.DOC, then the
// description file read and the scratch file written, then the scratch file
// read and the description file written back.
struct PassChannels {
  int pairs_in;
  int description_in;
  int scratch_out;
  int scratch_in;
  int description_out;
};

constexpr PassChannels ChannelsFrom(int first) {
  return {first, first + 1, first + 2, first + 3, first + 4};
}

constexpr PassChannels kSplitChannels = ChannelsFrom(11);
constexpr PassChannels kReflowChannels = ChannelsFrom(16);
constexpr PassChannels kTidyChannels = ChannelsFrom(21);

// A line takes a word while the line, up to the end of that word, holds at
// most 40 characters.
constexpr float kLineLimit = 41;

constexpr char kQuote = '"';

// Copies the scratch file back over the description file `name`, one plain
// line at a time through `line_of`. The last line of the scratch file may
// lack its line end; it gets one here. The description file is written
// over rather than deleted and made anew: the bytes are the same, it costs
// a fraction of a new file on Linux file systems, and until the copy is
// done the file still holds its previous form.
template <typename LineOf>
void CopyBack(Channels& ch, const PassChannels& c, const std::string& name,
              LineOf line_of) {
  ch.OpenForReading(c.scratch_in, kScratchFile);
  ch.OpenForWriting(c.description_out, name);
  while (!ch.AtEnd(c.scratch_in))
    ch.WriteLine(c.description_out, line_of(ch.ReadLine(c.scratch_in)));
  ch.Close(c.scratch_in);
  ch.Close(c.description_out);
}

// Split pass: the description's words, one a line, each in double quotes.
// Every blank becomes a line end, so two blanks leave an empty word; a
// description that ends with a blank leaves the scratch file ending in a
// line end, and no empty word follows it.
void Split(Channels& ch, const PassChannels& c, const std::string& name) {
  ch.OpenForReading(c.description_in, name);
  std::string description = ch.ReadLine(c.description_in);
  ch.OpenForWriting(c.scratch_out, kScratchFile);
  size_t start = 0;
  for (size_t blank;
       (blank = description.find(kBlank, start)) != std::string::npos;
       start = blank + 1) {
    ch.WriteLine(c.scratch_out,
                 std::string_view(description).substr(start, blank - start));
  }
  ch.WriteText(c.scratch_out, std::string_view(description).substr(start));
  ch.Close(c.description_in);
  ch.Close(c.scratch_out);
  CopyBack(ch, c, name,
           [](const std::string& word) { return kQuote + word + kQuote; });
}

// The word of a split-pass line: the line without its enclosing double
// quotes. Taking the line whole, rather than as a quoted field, keeps a word
// that holds a double quote or a comma in one piece.
std::string_view WordOf(std::string_view line) {
  if (line.size() >= 2 && line.front() == kQuote && line.back() == kQuote)
    return line.substr(1, line.size() - 2);
  return line;
}

// Re-flow pass: the words joined into lines, each word followed by one
// blank. A word that does not fit ends the line before it, even on an empty
// line, which the tidy pass removes again.
void Reflow(Channels& ch, const PassChannels& c, const std::string& name) {
  ch.OpenForReading(c.description_in, name);
  ch.OpenForWriting(c.scratch_out, kScratchFile);
  float count = 0;
  while (!ch.AtEnd(c.description_in)) {
    std::string line = ch.ReadLine(c.description_in);
    std::string_view word = WordOf(line);
    count += static_cast<float>(word.size());
    if (count < kLineLimit) {
      count += 1;
    } else {
      ch.EndLine(c.scratch_out);
      count = static_cast<float>(word.size()) + 1;
    }
    ch.WriteText(c.scratch_out, word);
    ch.WriteText(c.scratch_out, " ");
  }
  ch.Close(c.description_in);
  ch.Close(c.scratch_out);
  CopyBack(ch, c, name, [](std::string line) { return line; });
}

// Tidy pass: empty lines go first, then leading blanks; a line of blanks
// only is not empty at the first step, so it stays, as an empty line.
void Tidy(Channels& ch, const PassChannels& c, const std::string& name) {
  ch.OpenForReading(c.description_in, name);
  ch.OpenForWriting(c.scratch_out, kScratchFile);
  while (!ch.AtEnd(c.description_in)) {
    std::string line = ch.ReadLine(c.description_in);
    if (!line.empty()) ch.WriteLine(c.scratch_out, line);
  }
  ch.Close(c.description_in);
  ch.Close(c.scratch_out);
  CopyBack(ch, c, name, [](const std::string& line) { return TrimLeft(line); });
}

// One pass over every description file FILENAME.DOC names.
template <typename Treat>
void EachDescription(Channels& ch, const PassChannels& c, Treat treat) {
  ch.OpenForReading(c.pairs_in, kFileNameDoc);
  while (!ch.AtEnd(c.pairs_in)) {
    ch.ReadField(c.pairs_in);  // the archive name, not needed here
    std::string name = ch.ReadField(c.pairs_in);
    treat(ch, c, name);
  }
  ch.Close(c.pairs_in);
  ch.Delete(kScratchFile);
}

}  // namespace

void FormatDescriptions(Workplace& w) {
  EachDescription(w.channels, kSplitChannels, Split);
  EachDescription(w.channels, kReflowChannels, Reflow);
  EachDescription(w.channels, kTidyChannels, Tidy);
}

}  // namespace veskar
