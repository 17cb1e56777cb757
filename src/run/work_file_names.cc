#include "run/work_file_names.h"

#include "base/dos_name.h"
#include "base/error_stop.h"
#include "base/path.h"
#include "base/text.h"
#include "base/working_list.h"

namespace veskar {
namespace {

constexpr std::string_view kFixedNames[] = {
    "FILELIST.$$$", "ZIPNAME.DOC", "NUMFILE.DOC", "TEMP.$$$",
    "FILENAME.DOC", "TEMP.BAT",    "FILE_ID.DIZ"};
constexpr std::string_view kBatchName = "TEMP.BAT";
constexpr std::string_view kDizName = "FILE_ID.DIZ";
constexpr std::string_view kDescriptionSuffix = ".TXT";

// n.TXT for a whole number n from 1 up, written as the naming step writes
// it: digits without a leading zero (any letter case).
bool IsDescriptionFileName(std::string_view name) {
  if (name.size() <= kDescriptionSuffix.size()) return false;
  std::string_view digits =
      name.substr(0, name.size() - kDescriptionSuffix.size());
  if (!SameNameIgnoringCase(name.substr(digits.size()), kDescriptionSuffix))
    return false;
  if (digits[0] == '0') return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// Asked of every name in a folder of thousands, so no copy is made.
bool IsWorkFileName(std::string_view name) {
  for (std::string_view fixed : kFixedNames)
    if (SameNameIgnoringCase(name, fixed)) return true;
  return IsDescriptionFileName(name);
}

bool IsArchiveWorkFileName(std::string_view name) {
  return SameNameIgnoringCase(name, kBatchName) ||
         SameNameIgnoringCase(name, kDizName) || IsDescriptionFileName(name);
}

bool IsReservedListName(std::string_view list_name) {
  // The name alone counts, whatever the path before it, DOS or Linux.
  const size_t cut = list_name.find_last_of("/\\");
  if (cut != std::string_view::npos) list_name.remove_prefix(cut + 1);
  std::string path;
  // The converter's open reports a name that is no file name.
  if (TryDosPath(list_name, Wildcards::kRefused, &path)) return false;
  std::string last = LastComponent(path);
  return last == kWorkingList || last == kRunMarkerName || IsWorkFileName(last);
}

std::vector<DirEntry> WorkFilesPresent(Directory& directory) {
  std::vector<DirEntry> present;
  if (directory.ListKnown("", IsWorkFileName, &present) != FsStatus::kOk)
    present.clear();
  return present;
}

}  // namespace veskar
