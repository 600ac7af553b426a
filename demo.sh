#!/bin/bash
# The main job: a full update on the simulated recorder. Builds the updater
# and the package tool, boots the recorder VM (real kernel MTD devices), makes
# a package with fwpkg, serves it by tftp there and runs
# "update -tftp 127.0.0.1 all"; shows the console and the progress as they
# happen, then the flash read back sub-image by sub-image and the reboot
# request. Needs root on Debian 12; installs its packages itself (what the VM
# runs is downloaded into the image cache, not installed). The first run
# builds the VM image (a few minutes); later runs reuse it from build-release.
set -euo pipefail
TOP=$(cd "$(dirname "$0")" && pwd)
export DEBIAN_FRONTEND=noninteractive
need=()
for p in build-essential cmake ninja-build pkg-config zlib1g-dev libcurl4-openssl-dev libssl-dev libgtest-dev libgmock-dev \
         libmxml-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -q && apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=300 "${need[@]}"
fi
cmake -S "$TOP" -B "$TOP/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$TOP/build-release" update fwpkg
exec "$TOP/sim/demo.sh" "$TOP/build-release" "$TOP/build-release/update"
