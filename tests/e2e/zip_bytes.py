"""Where the records of a ZIP without ZIP64 lie, for tests that damage them."""

import struct


def end_record(data):
    """The end record's offset and its entry count, directory size and offset."""
    at = data.rindex(b"PK\x05\x06")
    _, count, size, offset = struct.unpack("<HHII", data[at + 8 : at + 20])
    return at, count, size, offset


def central_records(data):
    """Where each central-directory record of a ZIP without ZIP64 begins."""
    _, _, size, offset = end_record(data)
    at, out = offset, []
    while at < offset + size:
        out.append(at)
        n, m, k = struct.unpack("<HHH", data[at + 28 : at + 34])
        at += 46 + n + m + k
    return out
