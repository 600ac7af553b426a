#!/bin/bash
# Builds and runs every test tier on a fresh Debian 12 machine (as root, no
# input needed): the packages it needs are installed first.
#   x86_64 Debug with AddressSanitizer and UndefinedBehaviorSanitizer: unit tests
#   x86_64 Release: unit tests, then the system tests in the simulated recorder
#   armhf (cross build): unit tests under qemu-arm-static
# Build trees: build-asan, build-release, build-armhf (kept between runs).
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
  # zlib (bench, the tests' zip writer), Boost's CRC (an oracle of the package tests and bench),
  # Google Benchmark (bench), Mini-XML (the updater reads the device capability file), libcurl with
  # OpenSSL (the cloud download)
  local host_pkgs=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev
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
  local dir="$TOP/build-$1"; shift
  echo "== build $(basename "$dir")"
  cmake -S "$TOP" -B "$dir" -G Ninja "$@" >/dev/null
  ninja -C "$dir" -j "$JOBS"
  echo "== unit tests $(basename "$dir")"
  ctest --test-dir "$dir" -L unit -j "$JOBS" --output-on-failure
}

install_packages

build_and_test asan -DCMAKE_BUILD_TYPE=Debug -DUPDATE_SANITIZE=ON
build_and_test release -DCMAKE_BUILD_TYPE=Release
if [ "${UPDATE_SKIP_ARMHF:-0}" != 1 ]; then
  build_and_test armhf -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$TOP/cmake/toolchain-armhf.cmake"
  file "$TOP/build-armhf/update" | grep -q 'ARM' || { echo "build-armhf/update is not an ARM executable" >&2; exit 1; }
  echo "== armhf binary: $(file -b "$TOP/build-armhf/update")"
fi

if [ "${UPDATE_SKIP_SYSTEM:-0}" != 1 ] && ctest --test-dir "$TOP/build-release" -N -L system | grep -q 'Total Tests: [1-9]'; then
  echo "== system tests (simulated recorder)"
  # ctest prints the VM boot's output only when it ends: show each scenario's
  # verdict and time as it finishes, from the file the boot writes them to,
  # then ctest's report
  progress=$TOP/build-release/sim-run.progress
  report=$TOP/build-release/system-ctest.log
  : >"$progress"
  ctest --test-dir "$TOP/build-release" -L system --output-on-failure >"$report" 2>&1 &
  ctest_pid=$!
  tail -n +1 -F --pid="$ctest_pid" "$progress" 2>/dev/null &
  tail_pid=$!
  status=0
  wait "$ctest_pid" || status=$?
  wait "$tail_pid" || true
  cat "$report"
  [ "$status" = 0 ] || exit "$status"
fi
echo "== all tests passed"
