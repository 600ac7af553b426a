#!/bin/bash
# The main job: builds the updater and runs it. Until the simulated recorder
# can take a full update, this shows the command's usage text.
set -euo pipefail
TOP=$(cd "$(dirname "$0")" && pwd)
export DEBIAN_FRONTEND=noninteractive
need=()
for p in build-essential cmake ninja-build pkg-config zlib1g-dev libcurl4-openssl-dev libmxml-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -q && apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=300 "${need[@]}"
fi
cmake -S "$TOP" -B "$TOP/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUPDATE_BUILD_TESTS=OFF >/dev/null
ninja -C "$TOP/build-release" update
"$TOP/build-release/update" -help
