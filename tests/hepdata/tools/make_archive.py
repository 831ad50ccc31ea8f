#!/usr/bin/python3
"""Builds a test archive with python's zipfile or tarfile.

Usage: make_archive.py FORMAT OUT SPEC.json

FORMAT is zip, tgz or tar. SPEC is a list of members, in archive order:
  {"name": N, "type": "file", "data": TEXT}           a regular file
  {"name": N, "type": "file", "from": PATH}           its bytes from PATH
  {"name": N, "type": "file", "zeros": COUNT}         COUNT zero bytes (streamed)
  {"name": N, "type": "dir"}
  {"name": N, "type": "symlink", "target": T}
  {"name": N, "type": "hardlink", "target": T}        (tar only)
  {"name": N, "type": "fifo"} / "chr" / "blk"
  {"name": PREFIX, "type": "many", "count": K}        K empty files PREFIX0..PREFIXK-1 (tar only, alone:
                                                      written as raw ustar headers, which is quick)
"""
import gzip
import io
import json
import stat
import sys
import tarfile
import zipfile

CHUNK = 1 << 20


class Zeros(io.RawIOBase):
    def __init__(self, n):
        self.left = n

    def readable(self):
        return True

    def readinto(self, b):
        n = min(len(b), self.left)
        b[:n] = bytes(n)
        self.left -= n
        return n


def member_bytes(m):
    if "from" in m:
        with open(m["from"], "rb") as f:
            return f.read()
    return m.get("data", "").encode("utf-8")


def write_zip(out, members):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for m in members:
            info = zipfile.ZipInfo(m["name"], date_time=(2020, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            kind = m["type"]
            if kind == "dir":
                info.external_attr = (stat.S_IFDIR | 0o755) << 16
                z.writestr(info, b"")
            elif kind == "symlink":
                info.external_attr = (stat.S_IFLNK | 0o777) << 16
                z.writestr(info, m["target"].encode("utf-8"))
            elif kind in ("fifo", "chr", "blk"):
                mode = {"fifo": stat.S_IFIFO, "chr": stat.S_IFCHR, "blk": stat.S_IFBLK}[kind]
                info.external_attr = (mode | 0o644) << 16
                z.writestr(info, b"")
            elif "zeros" in m:
                info.external_attr = (stat.S_IFREG | 0o644) << 16
                with z.open(info, "w", force_zip64=True) as w:
                    left = m["zeros"]
                    block = bytes(CHUNK)
                    while left > 0:
                        w.write(block[: min(left, CHUNK)])
                        left -= min(left, CHUNK)
            else:
                info.external_attr = (stat.S_IFREG | 0o644) << 16
                z.writestr(info, member_bytes(m))


def write_many(out, prefix, count, compressed):
    template = bytearray(512)
    fields = [(100, b"0000644\0"), (108, b"0000000\0"), (116, b"0000000\0"), (124, b"00000000000\0"),
              (136, b"13772342000\0"), (148, b" " * 8), (156, b"0"), (257, b"ustar\0"), (263, b"00")]
    for offset, value in fields:
        template[offset:offset + len(value)] = value
    base = sum(template)
    opener = (lambda: gzip.open(out, "wb", compresslevel=1)) if compressed else (lambda: open(out, "wb"))
    with opener() as f:
        batch = []
        for i in range(count):
            name = ("%s%d" % (prefix, i)).encode()
            header = bytearray(template)
            header[0:len(name)] = name
            header[148:156] = b"%06o\0 " % (base + sum(name))
            batch.append(bytes(header))
            if len(batch) == 4096:
                f.write(b"".join(batch))
                batch = []
        batch.append(bytes(1024))
        f.write(b"".join(batch))


def write_tar(out, members, mode):
    if len(members) == 1 and members[0]["type"] == "many":
        write_many(out, members[0]["name"], members[0]["count"], mode.endswith("gz"))
        return
    with tarfile.open(out, mode, format=tarfile.GNU_FORMAT) as t:
        for m in members:
            kind = m["type"]
            if kind == "many":
                info = tarfile.TarInfo()
                for i in range(m["count"]):
                    info.name = "%s%d" % (m["name"], i)
                    t.addfile(info)
                continue
            info = tarfile.TarInfo(m["name"])
            info.mtime = 1577836800
            if kind == "dir":
                info.type = tarfile.DIRTYPE
                info.mode = 0o755
                t.addfile(info)
            elif kind == "symlink":
                info.type = tarfile.SYMTYPE
                info.linkname = m["target"]
                t.addfile(info)
            elif kind == "hardlink":
                info.type = tarfile.LNKTYPE
                info.linkname = m["target"]
                t.addfile(info)
            elif kind in ("fifo", "chr", "blk"):
                info.type = {"fifo": tarfile.FIFOTYPE, "chr": tarfile.CHRTYPE, "blk": tarfile.BLKTYPE}[kind]
                info.devmajor, info.devminor = (1, 3) if kind != "fifo" else (0, 0)
                t.addfile(info)
            elif "zeros" in m:
                info.size = m["zeros"]
                t.addfile(info, io.BufferedReader(Zeros(m["zeros"]), CHUNK))
            else:
                data = member_bytes(m)
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))


def main():
    fmt, out, spec = sys.argv[1], sys.argv[2], sys.argv[3]
    with open(spec) as f:
        members = json.load(f)
    if fmt == "zip":
        write_zip(out, members)
    elif fmt == "tgz":
        write_tar(out, members, "w:gz")
    elif fmt == "tar":
        write_tar(out, members, "w")
    else:
        sys.exit("unknown format " + fmt)


main()
