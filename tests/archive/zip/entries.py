# Prints what must survive a rewrite of a ZIP archive, read with Python's
# zipfile, a reader independent of the archiver: the comment, then per entry
# its name, CRC, sizes, flags and a digest of its whole local record (header
# and data), so an entry copied other than byte for byte shows.
import hashlib
import sys
import zipfile

path = sys.argv[1]
with open(path, "rb") as f:
    raw = f.read()
with zipfile.ZipFile(path) as z:
    print("comment", z.comment.hex())
    for i in z.infolist():
        at = i.header_offset
        name_len = int.from_bytes(raw[at + 26:at + 28], "little")
        extra_len = int.from_bytes(raw[at + 28:at + 30], "little")
        record = raw[at:at + 30 + name_len + extra_len + i.compress_size]
        print(i.orig_filename, "%08x" % i.CRC, i.compress_size, i.file_size,
              i.flag_bits, hashlib.sha256(record).hexdigest())
