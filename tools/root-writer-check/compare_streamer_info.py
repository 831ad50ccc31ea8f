#!/usr/bin/env python3
"""Compares the streamer-information record of a ROOT file written by the
TH1D writer with that of a file ROOT itself wrote (run by hand, not in CI).

    compare_streamer_info.py OURS.root ROOT_WRITTEN.root

Both records are decoded (TList of TStreamerInfo, each with its TObjArray of
elements) and compared class by class on everything but the class-tag
offsets, byte counts and TObject status bits, which depend on where a record
sits and on ROOT's run-time state. Prints the differences; exit status 1 when
a class of ours differs from ROOT's or is missing there.
"""
import json
import lzma
import struct
import sys
import zlib


def key_header(b, at):
    nbytes, ver, objlen, _datime, keylen, cycle = struct.unpack(">iHiIhH", b[at:at + 18])
    p = at + 18
    if ver > 1000:
        seek, pdir = struct.unpack(">qq", b[p:p + 16])
        p += 16
    else:
        seek, pdir = struct.unpack(">ii", b[p:p + 8])
        p += 8
    names = []
    for _ in range(3):
        n = b[p]
        p += 1
        if n == 255:
            n = struct.unpack(">i", b[p:p + 4])[0]
            p += 4
        names.append(b[p:p + n].decode("latin1"))
        p += n
    return dict(nbytes=nbytes, objlen=objlen, keylen=keylen, seek=seek, cls=names[0], name=names[1])


def payload(b, k):
    data = b[k["seek"] + k["keylen"]:k["seek"] + k["nbytes"]]
    if len(data) == k["objlen"]:
        return data
    out, p = b"", 0
    while p < len(data):
        alg, c = data[p:p + 2], data[p + 3] | data[p + 4] << 8 | data[p + 5] << 16
        chunk = data[p + 9:p + 9 + c]
        out += zlib.decompress(chunk) if alg == b"ZL" else lzma.decompress(chunk)
        p += 9 + c
    return out


class Reader:
    def __init__(self, b, displacement):
        self.b, self.p, self.disp, self.classes = b, 0, displacement, {}

    def take(self, fmt):
        v = struct.unpack_from(fmt, self.b, self.p)[0]
        self.p += struct.calcsize(fmt)
        return v

    def tstring(self):
        n = self.take(">B")
        if n == 255:
            n = self.take(">I")
        v = self.b[self.p:self.p + n].decode("latin1")
        self.p += n
        return v

    def version(self):
        bc = self.take(">I")
        if bc & 0x40000000:
            return self.take(">H")
        self.p -= 4
        return self.take(">H")

    def tobject(self):
        return [self.take(">H"), self.take(">I"), self.take(">I") and None]

    def tnamed(self):
        v = self.version()
        self.tobject()
        return {"v": v, "name": self.tstring(), "title": self.tstring()}

    def any_object(self):
        start = self.p
        bc = self.take(">I")
        if bc == 0:
            return None
        tag_at = self.p
        tag = self.take(">I")
        if tag == 0xFFFFFFFF:
            end = self.b.index(b"\0", self.p)
            cls = self.b[self.p:end].decode()
            self.p = end + 1
            self.classes[tag_at + self.disp + 2] = cls
        else:
            cls = self.classes[tag & ~0x80000000]
        stop = start + 4 + (bc & ~0x40000000)
        obj = {"class": cls}
        if cls == "TStreamerInfo":
            obj["version"] = self.version()
            obj["named"] = self.tnamed()
            obj["checksum"] = self.take(">I")
            obj["class_version"] = self.take(">i")
            obj["elements"] = self.any_object()
        elif cls == "TObjArray":
            obj["version"] = self.version()
            self.tobject()
            obj["name"] = self.tstring()
            n = self.take(">i")
            obj["lower_bound"] = self.take(">i")
            obj["items"] = [self.any_object() for _ in range(n)]
        elif cls.startswith("TStreamer"):
            obj["version"] = self.version()
            obj["element_version"] = self.version()
            obj["named"] = self.tnamed()
            for f in ("type", "size", "array_length", "array_dim"):
                obj[f] = self.take(">i")
            obj["max_index"] = [self.take(">i") for _ in range(5)]
            obj["type_name"] = self.tstring()
            if cls == "TStreamerBase":
                obj["base_version"] = self.take(">i")
            if cls == "TStreamerBasicPointer":
                obj["count_version"] = self.take(">i")
                obj["count_name"] = self.tstring()
                obj["count_class"] = self.tstring()
        if self.p != stop:
            obj["misaligned"] = [self.p, stop]
        self.p = stop
        return obj


def streamer_infos(path):
    b = open(path, "rb").read()
    large = struct.unpack(">i", b[4:8])[0] >= 1000000
    seek_info = struct.unpack(">q" if large else ">i", b[45:53] if large else b[37:41])[0]
    k = key_header(b, seek_info)
    r = Reader(payload(b, k), k["keylen"])
    r.version()
    r.tobject()
    r.tstring()
    out = {}
    for _ in range(r.take(">i")):
        info = r.any_object()
        r.tstring()
        out[info["named"]["name"]] = info
    return out


def main(ours_path, root_path):
    ours, root = streamer_infos(ours_path), streamer_infos(root_path)
    bad = 0
    for name, info in ours.items():
        if name not in root:
            print(f"{name}: not in the ROOT-written file")
            bad += 1
        elif json.dumps(info, sort_keys=True) != json.dumps(root[name], sort_keys=True):
            print(f"{name}: differs\n  ours: {json.dumps(info, sort_keys=True)}\n  ROOT: {json.dumps(root[name], sort_keys=True)}")
            bad += 1
        else:
            print(f"{name} v{info['class_version']} checksum {info['checksum']}: same as ROOT's")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
