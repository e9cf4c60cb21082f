#!/usr/bin/env bash
# Hostile clients against packaged files (bench/plix_hostile.py): six clients that ask for a
# 500 MiB packaged file and read nothing, while another asks for a small file; HEAD and ranges
# of that file; a package whose directory claims a 511 MiB file it does not hold.
# Goals: the resident size rises by less than 256 MiB, the small file keeps a p99 under
# 200 ms, the lying directory costs under 100 ms a request.
# Usage: bash bench/plix_hostile.sh   (builds the release preset; BENCH_CLIENTS=6 BENCH_HOLD=15)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
bench_release_build

bench_workdir plix-hostile

site=$work/site
mkdir -p "$site"
head -c 1024 /dev/urandom > "$site/small.bin"
# A package of well under 1 MiB holding 500 MiB (deflated zeros), and one whose directory
# claims a 511 MiB file in a few hundred bytes.
python3 - "$site" <<'PY'
import struct, sys, zipfile
site = sys.argv[1]
with zipfile.ZipFile(f"{site}/big.plix", "w", zipfile.ZIP_DEFLATED) as z:
    with z.open("big.bin", "w") as f:
        block = bytes(1 << 20)
        for _ in range(500):
            f.write(block)
with zipfile.ZipFile(f"{site}/lying.plix", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("f.txt", "tiny")
data = bytearray(open(f"{site}/lying.plix", "rb").read())
for signature, at in ((b"PK\x03\x04", 22), (b"PK\x01\x02", 24)):
    pos = data.find(signature)
    while pos >= 0:
        data[pos + at:pos + at + 4] = struct.pack("<I", 511 << 20)
        pos = data.find(signature, pos + 4)
open(f"{site}/lying.plix", "wb").write(data)
PY
echo "packages: big.plix $(stat -c %s "$site/big.plix") bytes, lying.plix $(stat -c %s "$site/lying.plix") bytes"

home=$work/home
bench_home "$home" "$site" PLIX
bench_start_zalvo "$home"
python3 bench/plix_hostile.py "$port" "$pid" /big.plix/big.bin /small.bin /lying.plix/f.txt \
    --clients "${BENCH_CLIENTS:-6}" --hold "${BENCH_HOLD:-15}"
