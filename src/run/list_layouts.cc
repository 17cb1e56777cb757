/*
 * A constant table of layout records answers each question asked here, from finding a layout to
 * wording a refusal. Lookup scans for an exact pair of code and extended flag. The messages filter
 * the same table with a predicate, collect the matching codes and join them into a phrase, so a
 * changed record changes the wording too. The table is fixed at compile time, so the pointers and
 * spans handed out stay valid for the whole run.
 */
#include "run/list_layouts.h"

#include <vector>

#include "convert/converters.h"

namespace veskar {
namespace {

// The two /DEF records share a code and differ in `extended`; a lookup returns the first match, so
// that pair must stay unique.
constexpr ListLayout kListLayouts[] = {
    {.code = "/DEF",
     .list_files = "FILES.BBS",
     .looks_like = "a FILES.BBS",
     .convert = ConvertDefList,
     .write_entry = DefEntryLines},
    {.code = "/DEF",
     .extended = true,
     .list_files = "FILES.BBS",
     .looks_like = "an extended FILES.BBS",
     .convert = ConvertExtendedDefList,
     .continuation_lines = true,
     .keeps_lines = true,
     .write_entry = ExtendedDefEntryLines},
    {.code = "/PCB",
     .list_files = "DIR##.",
     .looks_like = "a PCBoard DIR##. list",
     .convert = ConvertPcbList,
     .description_column = 33,
     .continuation_lines = true,
     .keeps_lines = true,
     .write_entry = PcbEntryLines},
    {.code = "/RBBS",
     .list_files = "##.DIR",
     .looks_like = "an RBBS ##.DIR list",
     .convert = ConvertRbbsList,
     .description_column = 33,
     .continuation_lines = true,
     .write_entry = RbbsEntryLines},
    {.code = "/SF",
     .list_files = "SFFILES.BBS",
     .looks_like = "a SpitFire SFFILES.BBS",
     .convert = ConvertSfList,
     .description_column = 34,
     .write_entry = SfEntryLines},
};

// "/PCB", "/PCB or --extended", "/DEF, /PCB, /RBBS or /SF".
std::string Alternatives(const std::vector<std::string_view>& items) {
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) {
    // With four items, i = 1 and 2 get ", " and i = 3 gets " or "; a single item gets neither, and
    // no items give an empty text.
    if (i > 0) text += i + 1 == items.size() ? " or " : ", ";
    text += items[i];
  }
  return text;
}

// The codes of the layouts `wanted` takes, each once, in the table's order.
template <typename Wanted>
std::vector<std::string_view> CodesOf(Wanted wanted) {
  std::vector<std::string_view> codes;
  for (const ListLayout& layout : kListLayouts) {
    if (!wanted(layout)) continue;
    bool seen = false;
    // /DEF has two records, so without this check KnownCodes would name it twice.
    for (std::string_view code : codes) seen = seen || code == layout.code;
    if (!seen) codes.push_back(layout.code);
  }
  return codes;
}

// What the sysop types for the layouts `wanted` takes: their codes, and
// "--extended" where an extended one is among them.
std::string Naming(bool (*wanted)(const ListLayout&)) {
  // Extended layouts are held back here, since their code alone would not pick them. For
  // `keeps_lines` this leaves /PCB, and the loop below adds "--extended".
  std::vector<std::string_view> names = CodesOf(
      [wanted](const ListLayout& l) { return !l.extended && wanted(l); });
  for (const ListLayout& layout : kListLayouts) {
    if (layout.extended && wanted(layout)) {
      names.push_back("--extended");
      break;
    }
  }
  return Alternatives(names);
}

}  // namespace

std::span<const ListLayout> ListLayouts() { return kListLayouts; }

const ListLayout* LayoutOf(std::string_view code, bool extended) {
  for (const ListLayout& layout : kListLayouts)
    if (layout.code == code && layout.extended == extended) return &layout;
  return nullptr;
}

std::string KnownCodes() {
  return Alternatives(CodesOf([](const ListLayout&) { return true; }));
}

std::string WhyNotWithCode(std::string_view code, bool extended,
                           bool keep_lines, bool import) {
  const ListLayout* layout = LayoutOf(code, extended);
  // This comes before the plain null check, so an unknown code given with --extended gets this
  // text as well.
  if (!layout && extended)
    return "--extended goes with " +
           Alternatives(
               CodesOf([](const ListLayout& l) { return l.extended; })) +
           " only";
  if (!layout) return "";  // the command line refuses the code itself
  // /DEF without --extended ends here when --keep-lines is given. Where --import does not fit
  // either, this refusal is the one returned.
  if (keep_lines && !layout->keeps_lines)
    return "--keep-lines goes with " +
           Naming([](const ListLayout& l) { return l.keeps_lines; }) + " only";
  if (import && !layout->write_entry)
    return "--import goes with " + Naming([](const ListLayout& l) {
             return l.write_entry != nullptr;
           }) +
           " only";
  return "";
}

}  // namespace veskar
