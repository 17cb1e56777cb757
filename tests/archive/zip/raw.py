# Writes a ZIP archive of stored entries byte by byte, with what zip and
# Python's zipfile never write but other archivers do: raw.py KIND OUT.
#   gaps      bytes between the entries, after FILE_ID.DIZ and before the
#             central directory
#   order     the central directory in another order than the local parts,
#             FILE_ID.DIZ first among the records and last in the file
#   zip64     a ZIP64 end record with data of its own (an extensible data
#             sector) and an end record whose counts and offsets are all
#             ones, as writers that always write ZIP64 records leave them
#   streamed  FILE_ID.DIZ streamed (its sizes in a data descriptor), and
#             A.TXT's local header dated two seconds before its central
#             record, as a writer that dates each at its own moment does
import struct
import sys
import zlib

kind, out = sys.argv[1], sys.argv[2]
entries = [("A.TXT", b"alpha\n" * 40), ("FILE_ID.DIZ", b"The author's DIZ\r\n"),
           ("B.TXT", b"beta\n" * 30)]
if kind == "order":
    entries = [entries[0], entries[2], entries[1]]
gap = {"gaps": b"\0junk between\0"}.get(kind, b"")

data = b""
records = []
for name, body in entries:
    offset = len(data)
    crc = zlib.crc32(body)
    n = name.encode()
    streamed = kind == "streamed" and name == "FILE_ID.DIZ"
    flags = 8 if streamed else 0
    local_time = 0x5FFF if kind == "streamed" and name == "A.TXT" else 0x6000
    known = (0, 0, 0) if streamed else (crc, len(body), len(body))
    data += struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, flags, 0, local_time,
                        0x5821, *known, len(n), 0) + n + body
    if streamed:
        data += struct.pack("<IIII", 0x08074B50, crc, len(body), len(body))
    data += gap
    records.append(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 10,
                               flags, 0, 0x6000, 0x5821, crc, len(body),
                               len(body), len(n), 0, 0, 0, 0, 0o100644 << 16,
                               offset) + n)
if kind == "order":
    records = [records[2], records[0], records[1]]
directory = b"".join(records)
directory_offset = len(data)
data += directory
count = len(records)
if kind == "zip64":
    sector = struct.pack("<HH", 0x0065, 4) + b"\1\2\3\4"
    record_offset = len(data)
    data += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44 + len(sector), 45, 45,
                        0, 0, count, count, len(directory),
                        directory_offset) + sector
    data += struct.pack("<IIQI", 0x07064B50, 0, record_offset, 1)
    data += struct.pack("<IHHHHIIH", 0x06054B50, 0xFFFF, 0xFFFF, 0xFFFF,
                        0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
else:
    data += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count,
                        len(directory), directory_offset, 0)
open(out, "wb").write(data)
