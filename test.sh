#!/bin/bash
# Builds and runs every test tier on a fresh Debian 12 machine (as root, no
# input needed): the packages it needs are installed first.
#   x86_64 Debug with AddressSanitizer and UndefinedBehaviorSanitizer: unit tests
#   x86_64 Release: unit tests
#   armhf (cross build): unit tests under qemu-arm-static, then its install
#   rules into the staging root build-armhf/stage, as into a recorder's root
# then the system tests in the simulated recorder, on an x86_64 VM with the
# Release build and on a 32-bit ARM VM with the armhf build as installed in
# build-armhf/stage, both at once.
# Then the host tools alone (build-tools: fwpkg without libcurl and Mini-XML).
# Build trees: build-asan, build-release, build-armhf, build-tools (kept between runs).
# UPDATE_SKIP_SYSTEM=1 leaves out the simulated recorder; UPDATE_SKIP_ARMHF=1 the cross build.
set -euo pipefail
TOP=$(cd "$(dirname "$0")" && pwd)
cd "$TOP"
JOBS=$(nproc)

export DEBIAN_FRONTEND=noninteractive
APT_INSTALL=(apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=300)

missing() {
  local p out=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || out+=("$p")
  done
  echo "${out[@]:-}"
}

install_packages() {
  # zlib (bench, the tests' zip writer and CRC oracle), Boost's CRC (an oracle of the package tests
  # and bench), Mini-XML (the updater reads the device capability file), libcurl with OpenSSL (the
  # cloud download, the package signatures)
  local host_pkgs=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev
                   zlib1g-dev libboost-dev libmxml-dev libcurl4-openssl-dev libssl-dev python3 file)
  local arm_pkgs=()
  if [ "${UPDATE_SKIP_ARMHF:-0}" != 1 ]; then
    host_pkgs+=(crossbuild-essential-armhf qemu-user-static)
    arm_pkgs=(libc6:armhf libgtest-dev:armhf libmxml-dev:armhf zlib1g-dev:armhf libcurl4-openssl-dev:armhf libssl-dev:armhf)
    dpkg --print-foreign-architectures | grep -qx armhf || { dpkg --add-architecture armhf; UPDATE_APT_REFRESH=1; }
  fi
  local need
  need=$(missing "${host_pkgs[@]}" "${arm_pkgs[@]}")
  if [ -n "$need" ]; then
    echo "== installing: $need"
    apt-get update -q
    # shellcheck disable=SC2086
    "${APT_INSTALL[@]}" $need
  elif [ "${UPDATE_APT_REFRESH:-0}" = 1 ]; then
    apt-get update -q
  fi
}

build_and_test() { # name, cmake args...
  local dir="$TOP/build-$1" start=$SECONDS; shift
  echo "== build $(basename "$dir")"
  cmake -S "$TOP" -B "$dir" -G Ninja "$@" >/dev/null
  ninja -C "$dir" -j "$JOBS"
  echo "== unit tests $(basename "$dir")"
  ctest --test-dir "$dir" -L unit -j "$JOBS" --output-on-failure
  echo "== $(basename "$dir"): build and unit tests took $((SECONDS - start)) s"
}

# host_tools_build: the package tool alone, as a host without libcurl and
# Mini-XML builds it: pkg-config is made blind to them, and no object of the
# tree may include their headers; then its tests and the configure checks.
host_tools_build() {
  local dir=$TOP/build-tools start=$SECONDS
  echo "== build build-tools (the host tools alone)"
  mkdir -p "$dir/no-pkgconfig"
  PKG_CONFIG_LIBDIR=$dir/no-pkgconfig PKG_CONFIG_PATH='' \
    cmake -S "$TOP" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUPDATE_BUILD_UPDATER=OFF >/dev/null
  ninja -C "$dir" -j "$JOBS"
  if ninja -C "$dir" -t deps | grep -E '/(curl|mxml)[^/]*\.h$'; then
    echo "the host tools include libcurl's or Mini-XML's headers" >&2
    exit 1
  fi
  ctest --test-dir "$dir" -j "$JOBS" --output-on-failure
  echo "== build-tools: build and tests took $((SECONDS - start)) s"
}

install_packages

build_and_test asan -DCMAKE_BUILD_TYPE=Debug -DUPDATE_SANITIZE=ON
build_and_test release -DCMAKE_BUILD_TYPE=Release
host_tools_build
if [ "${UPDATE_SKIP_ARMHF:-0}" != 1 ]; then
  build_and_test armhf -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$TOP/cmake/toolchain-armhf.cmake"
  file "$TOP/build-armhf/update" | grep -q 'ARM' || { echo "build-armhf/update is not an ARM executable" >&2; exit 1; }
  echo "== armhf binary: $(file -b "$TOP/build-armhf/update")"
  arm-linux-gnueabihf-strip -o "$TOP/build-armhf/update.stripped" "$TOP/build-armhf/update"
  echo "== armhf binary: $(stat -c %s "$TOP/build-armhf/update.stripped") bytes stripped, needs" \
    "$(readelf -d "$TOP/build-armhf/update" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')"
  # what an integrator installs into a recorder's root; the ARM VM runs the updater from it
  rm -rf "$TOP/build-armhf/stage"
  DESTDIR="$TOP/build-armhf/stage" cmake --install "$TOP/build-armhf" --prefix /usr --strip >/dev/null
  echo "== armhf install in build-armhf/stage:" \
    "$(cd "$TOP/build-armhf/stage" && find . ! -type d | sed 's|^\.||' | sort | tr '\n' ' ')"
fi

# system_start NAME LABEL: the system tests of build-NAME in the background
# (their status in build-NAME/system-ctest.status at the end). ctest prints
# the VM boot's output only when it ends: each scenario's verdict and time is
# shown as it finishes, marked with LABEL, from the file the boot writes them to.
system_start() {
  local tree=$TOP/build-$1
  : >"$tree/sim-run.progress"
  rm -f "$tree/system-ctest.status"
  ( status=0 start=$SECONDS
    ctest --test-dir "$tree" -L system --output-on-failure >"$tree/system-ctest.log" 2>&1 || status=$?
    echo "== system tests of build-$1 took $((SECONDS - start)) s" >>"$tree/system-ctest.log"
    echo "$status" >"$tree/system-ctest.status" ) &
  system_pids+=($!)
  tail -n +1 -F --pid=$! "$tree/sim-run.progress" 2>/dev/null | sed -u "s/^/$2 /" &
  system_tails+=($!)
}

# The two architectures' VMs run at the same time (each VM has one processor).
system_pids=() system_tails=() system_trees=()
if [ "${UPDATE_SKIP_SYSTEM:-0}" != 1 ]; then
  for arch in release:x86_64 armhf:armhf; do
    tree=${arch%%:*}
    [ "$tree" != armhf ] || [ "${UPDATE_SKIP_ARMHF:-0}" != 1 ] || continue
    ctest --test-dir "$TOP/build-$tree" -N -L system | grep -q 'Total Tests: [1-9]' || continue
    [ ${#system_trees[@]} -gt 0 ] || echo "== system tests (simulated recorder)"
    system_trees+=("$tree")
    system_start "$tree" "[${arch#*:}]"
  done
  for p in "${system_pids[@]}" "${system_tails[@]}"; do wait "$p" || true; done
  failed=0
  for tree in "${system_trees[@]}"; do
    echo "== system tests of build-$tree"
    cat "$TOP/build-$tree/system-ctest.log"
    [ "$(cat "$TOP/build-$tree/system-ctest.status" 2>/dev/null)" = 0 ] || failed=1
  done
  [ "$failed" = 0 ] || exit 1
fi
echo "== all tests passed"
