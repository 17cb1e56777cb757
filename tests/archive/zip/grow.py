# Makes entry INDEX of a ZIP archive claim GROW more bytes of data than it
# has, in its local header and its central record alike, so that its data
# runs over whatever follows it: grow.py ARCHIVE INDEX GROW.
import struct
import sys

path, index, grow = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
d = bytearray(open(path, "rb").read())
end = d.rfind(b"PK\x05\x06")
at = struct.unpack_from("<I", d, end + 16)[0]
for _ in range(index):
    n, e, c = struct.unpack_from("<HHH", d, at + 28)
    at += 46 + n + e + c
local = struct.unpack_from("<I", d, at + 42)[0]
for field in (at + 20, at + 24, local + 18, local + 22):
    struct.pack_into("<I", d, field, struct.unpack_from("<I", d, field)[0] + grow)
open(path, "wb").write(d)
