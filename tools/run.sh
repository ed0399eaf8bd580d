#!/usr/bin/env bash
# Installs what the build needs (only the Debian packages that are missing),
# builds everything and then either runs the demo upgrade ("demo") or the
# whole test suite ("test").
set -euo pipefail

mode=${1:-demo}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QD_BUILD_DIR:-$root/build}

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev
  firebird-dev libfbclient2 firebird3.0-server-core firebird3.0-utils firebird3.0-server
  libcurl4-openssl-dev libzip-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libdw-dev
  fonts-dejavu-core
  qt6-translations-l10n
  vsftpd openssl xdg-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  sudo_cmd=()
  if [ "$(id -u)" != 0 ]; then sudo_cmd=(sudo); fi
  echo "Instaluji chybějící balíčky: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
  # vsftpd is only there for the upload tests, which start a private server
  # of their own on loopback; the distribution's service is not wanted.
  if [[ " ${missing[*]} " == *" vsftpd "* ]] && [ -d /run/systemd/system ]; then
    "${sudo_cmd[@]}" systemctl disable --now vsftpd >/dev/null 2>&1 || true
  fi
fi

jobs=$(nproc)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs"

case "$mode" in
  demo)
    exec "$root/demo/run_demo.sh" "$build" "${@:2}"
    ;;
  test)
    cd "$build"
    exec ctest --output-on-failure -j "$jobs" "${@:2}"
    ;;
  *)
    echo "použití: tools/run.sh [demo|test]" >&2
    exit 2
    ;;
esac
