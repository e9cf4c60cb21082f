#!/usr/bin/env bash
# Hostile uploads against a real zalvo: Tovrek shares a folder behind its login, Zalvo.xml
# lets it take uploads (at most 8 MiB each, 4 at once, 50 files each); bench/upload_hostile.py
# then tries what a hostile client would (see there), checks that each attack is refused or
# cut off, that no file or temporary file is left behind, that a normal request is answered
# meanwhile, and prints zalvo's memory (most VmRSS above idle, sampled by the client).
# Usage: bash bench/upload_hostile.sh      (builds the release preset)
#   BENCH_CONNECTIONS=200 (slow uploads held open at once), BENCH_SECONDS=20 (time cap)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
bench_release_build
[[ -f $build/plugins/Tovrek/Tovrek.so ]] || { echo "Tovrek is not built" >&2; exit 1; }

bench_workdir upload-hostile
home=$work/home
mkdir -p "$home/plugins" "$home/root" "$work/files"
ln -s "$build/lib" "$home/lib"
cp -R "$build/plugins/Tovrek" "$home/plugins/Tovrek"
rm -f "$home/plugins/Tovrek/Tovrek.xml"
cat > "$home/plugins/Tovrek/Tovrek.xml" <<XML
<Root><Common><VFCount>1</VFCount><SiteNo>1</SiteNo><User>bench</User><Pass>bench-pass</Pass>
</Common><VF1><Name>Docs</Name><Path>$work/files</Path><Formatted>Docs</Formatted></VF1></Root>
XML
cat > "$home/Zalvo.xml" <<XML
<Zalvo><LogFolder>logs</LogFolder><MaxUploads>4</MaxUploads><MaxUploadFiles>50</MaxUploadFiles>
<Site><Name>Shared</Name><Port>0</Port><Root>root</Root><Upload>Docs</Upload>
<MaxUploadSize>8</MaxUploadSize></Site>
<Plugin><Path>plugins/Tovrek/Tovrek.so</Path></Plugin></Zalvo>
XML
QT_QPA_PLATFORM=offscreen "$build/bin/zalvo" --home "$home" > "$work/zalvo.out" 2> "$work/zalvo.err" &
pid=$!
for _ in $(seq 100); do
    grep -q '^Shared: ' "$work/zalvo.out" && break
    sleep 0.1
done
port=$(sed -n 's/^Shared: http:\/\/127.0.0.1:\([0-9]*\)\/$/\1/p' "$work/zalvo.out")
[[ -n $port ]] || { cat "$work/zalvo.err" >&2; exit 1; }
python3 bench/upload_hostile.py --port "$port" --pid "$pid" --folder "$work/files" \
    --user bench --password bench-pass --connections "${BENCH_CONNECTIONS:-200}" \
    --seconds "${BENCH_SECONDS:-20}"
