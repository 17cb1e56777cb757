// The archiver of the formats VESKAR writes through their own programs
// (ARJ, LZH, ARC, 7z, tar.gz). No program ever runs on the sysop's archive:
// the archive is cloned (reflinked where the file system can) into a
// private work folder beside it, under a name of the archiver's choosing,
// the program changes the copy there, and the new version is checked (the
// program's own test, a listing that holds every old entry as it was plus
// the new ones, each new entry's bytes those added: by the CRC the test
// checked them by, or extracted and compared byte for byte)
// before it takes the archive's owner, mode, times and attributes, is
// synced and renamed over the archive, provided the archive is still the
// file that was copied. Any failure leaves the archive exactly as it was.
#pragma once

#include <memory>

#include "archive/archiver.h"
#include "archive/formats.h"
#include "archive/programs/program_runner.h"
#include "archive/programs/update_workers.h"

namespace veskar {

struct FormatRecord;

// An archiver for archives of `format`, which must have a ProgramFormat.
// `runner` runs the programs (not owned; null: the real one), on several
// threads at once for the updates begun (BeginAdd), as many as `gate`
// lets in, which the archivers of other formats may share (null: one of
// its own, ProgramUpdatesAtOnce() wide).
std::unique_ptr<Archiver> MakeProgramArchiver(
    ArchiveFormat format, ArchiverPolicy policy,
    ProgramRunner* runner = nullptr, std::shared_ptr<UpdateGate> gate = {});

// An archiver for archives of the format `record` tells (which must outlive
// it, and have a program): one of the table's, or any other.
std::unique_ptr<Archiver> MakeProgramArchiver(
    const FormatRecord& record, ArchiverPolicy policy,
    ProgramRunner* runner = nullptr, std::shared_ptr<UpdateGate> gate = {});

}  // namespace veskar
