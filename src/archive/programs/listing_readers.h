// The code of each format that is no data of its record: the reading of its
// program's listing, of its headers where the listing leaves something
// out, and the spellings its program needs. Each is a FormatRecord's
// function (archive/format_record.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "archive/programs/program_format.h"

namespace veskar {

// "arj v", its entries' names and sizes; their CRCs and comments come
// from the headers.
bool ReadArjListing(std::string_view output, std::vector<ListedEntry>* entries,
                    std::string* reason);
// The ARJ headers of an archive, and of one after a self-extractor's
// program.
bool ReadArjHeaders(int fd, ArchiveHeaders* headers, std::string* reason);
bool ReadArjSfxHeaders(int fd, ArchiveHeaders* headers, std::string* reason);

// "lhasa v".
bool ReadLzhListing(std::string_view output, std::vector<ListedEntry>* entries,
                    std::string* reason);
// `name`, and, where it is in small letters alone, in capitals: the names
// jlha is given to remove.
std::vector<std::string> LzhSpellings(const std::string& name);

// "arc v".
bool ReadArcListing(std::string_view output, std::vector<ListedEntry>* entries,
                    std::string* reason);

// "7zz l -slt".
bool ReadSevenZipListing(std::string_view output,
                         std::vector<ListedEntry>* entries,
                         std::string* reason);

// "tar -tv --numeric-owner --quoting-style=c".
bool ReadTarListing(std::string_view output, std::vector<ListedEntry>* entries,
                    std::string* reason);

}  // namespace veskar
