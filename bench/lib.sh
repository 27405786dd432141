# Helpers shared by the bench scripts (sourced, not run).

# Stored empty members written record by record: ZIP64 end records, since
# the count passes 65,535. Names are "f0000000" ... at the top level, or
# "dNNN/f0000000" with a folder per 1,000 when a folder prefix is asked for.
make_empty() {  # path, count, folders (0 or 1)
    python3 - "$@" <<'EOF'
import struct, sys
path, n, folders = sys.argv[1], int(sys.argv[2]), sys.argv[3] == '1'
names = [(b'd%03d/' % (i // 1000) if folders else b'') + b'f%07d' % i for i in range(n)]
local, central, off = bytearray(), bytearray(), 0
for name in names:
    central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x031e, 10, 0, 0, 0, 0x21, 0, 0, 0, len(name), 0, 0, 0, 0,
                           0o100644 << 16, off) + name
    record = struct.pack('<IHHHHHIIIHH', 0x04034b50, 10, 0, 0, 0, 0x21, 0, 0, 0, len(name), 0) + name
    local += record
    off += len(record)
with open(path, 'wb') as f:
    f.write(local)
    f.write(central)
    end64 = off + len(central)
    f.write(struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, n, n, len(central), off))
    f.write(struct.pack('<IIQI', 0x07064b50, 0, end64, 1))
    f.write(struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, min(n, 0xffff), min(n, 0xffff), len(central), min(off, 0xffffffff), 0))
EOF
}
