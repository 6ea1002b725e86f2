"""An index file taken apart into its sections and put back together, checksums
recomputed (those of the sections, and those of each postings list): tests and the fuzzer
change a section's bytes and still reach the checks that come after the checksums
(docs/index-format.md describes the layout)."""

import struct
import zlib

MAGIC = b"\x89TRI\r\n\x1a\n"
HEADER = struct.Struct("<8sIIIIQ24sII")  # 64 bytes
ENTRY = struct.Struct("<40sIIQQ")  # 64 bytes
ELEMENTS = {1: "B", 2: "I", 3: "Q", 4: "f", 5: "d"}


class IndexFile:
    def __init__(self, data):
        (magic, self.version, self.class_code, count, _, _, name, self.reserved,
         _) = HEADER.unpack_from(data, 0)
        assert magic == MAGIC
        self.class_name = name.rstrip(b"\0")
        self.sections = {}  # name: [element type, bytes], in table order
        for i in range(count):
            raw, element, _, offset, length = ENTRY.unpack_from(data, 64 + 64 * i)
            self.sections[raw.rstrip(b"\0").decode()] = [element, bytes(data[offset:offset + length])]

    def values(self, name):
        element, raw = self.sections[name]
        code = ELEMENTS[element]
        # Whole elements only: a section cut short may end part-way through one.
        return list(struct.unpack_from(f"<{len(raw) // struct.calcsize(code)}{code}", raw))

    def set_values(self, name, values):
        element = self.sections[name][0]
        self.sections[name][1] = struct.pack(f"<{len(values)}{ELEMENTS[element]}", *values)

    def fix_list_checksums(self):
        """Each postings list's checksum, recomputed from the list's bytes where the starts
        place the lists within the stream (a section changed so that they do not is left)."""
        p = 0
        while f"postings.{p}.crc" in self.sections:
            names = [f"postings.{p}.{part}" for part in ("starts", "bytes", "crc")]
            if all(n in self.sections for n in names) and (self.sections[names[0]][0], self.sections[names[2]][0]) == (3, 2):
                starts, stream = self.values(names[0]), self.sections[names[1]][1]
                if len(starts) - 1 == len(self.values(names[2])) and all(
                        0 <= a <= b <= len(stream) for a, b in zip(starts, starts[1:])):
                    self.set_values(names[2], [zlib.crc32(stream[a:b]) for a, b in zip(starts, starts[1:])])
            p += 1

    def to_bytes(self, list_checksums=True):
        if list_checksums:
            self.fix_list_checksums()
        table, body = b"", b""
        start = 64 + 64 * len(self.sections)
        at = -(-start // 64) * 64
        offsets = []
        for name, (element, raw) in self.sections.items():
            offsets.append(at)
            # A postings stream and its bit maps are checked list by list: checksum 0.
            in_parts = name.startswith("postings.") and name.endswith((".bytes", ".bit_words"))
            table += ENTRY.pack(name.encode(), element, 0 if in_parts else zlib.crc32(raw), at, len(raw))
            at = -(-(at + len(raw)) // 64) * 64
        size = offsets[-1] + len(list(self.sections.values())[-1][1]) if offsets else start
        out = bytearray(size)
        for (element, raw), offset in zip(self.sections.values(), offsets):
            out[offset:offset + len(raw)] = raw
        header = HEADER.pack(MAGIC, self.version, self.class_code, len(self.sections), zlib.crc32(table),
                             size, self.class_name, self.reserved, 0)
        header = header[:60] + struct.pack("<I", zlib.crc32(header[:60]))
        out[:64] = header
        out[64:64 + len(table)] = table
        return bytes(out)
