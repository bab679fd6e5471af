#!/bin/sh
# Build the Python module veldan and install it for Debian's python3, into
# the user's site-packages (or, with --system, into /usr/local's).  Installs
# the Debian packages it needs first when they are missing:
#   cmake g++ make python3-dev pybind11-dev python3-numpy  to build and run it,
#   python3-scipy python3-matplotlib python3-pytest python3-distributed
#                                      for its pictures, tests and toy studies.
set -eu
cd "$(dirname "$0")/.."
py=/usr/bin/python3

need=""
for pkg in cmake g++ make python3-dev pybind11-dev python3-numpy python3-scipy \
    python3-matplotlib python3-pytest python3-distributed; do
    dpkg -s "$pkg" >/dev/null 2>&1 || need="$need $pkg"
done
if [ -n "$need" ]; then
    echo "installing:$need"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -q
    # shellcheck disable=SC2086
    $sudo apt-get install -y -q --no-install-recommends $need
fi

if [ "${1:-}" = "--system" ]; then
    dest=$($py -c "import sysconfig; print(sysconfig.get_paths()['purelib'])")
else
    dest=$($py -m site --user-site)
fi
cmake -S . -B build-python -DPython_EXECUTABLE=$py -DVELDAN_PYTHON_INSTALL_DIR="$dest" \
    -DVELDAN_TESTS=OFF -DVELDAN_BENCH=OFF
cmake --build build-python --target veldan_python -j"$(nproc)"
cmake --install build-python --component python
echo "veldan installed in $dest/veldan for $py"
