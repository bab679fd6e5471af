#!/usr/bin/env bash
# Build the documentation site into build/docs/html, from a fresh clone:
#
#     bash docs/build.sh
#
# Installs the Debian packages it needs that the machine lacks (as root, or
# through sudo; without either it names them and stops), builds the Python
# module and the example programs in the CMake tree build/, then runs Sphinx
# with warnings as errors and every reference checked (-W -n), and checks
# that every link and picture inside the built site resolves.  The pages
# show what the engine prints, made while they are built (docs/conf.py).
# JOBS sets the build's parallelism (default: all cores); VELDAN_DOCS_OUT
# the output folder (default: build/docs).
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
for pkg in cmake g++ make gfortran python3-dev pybind11-dev python3-numpy python3-scipy \
    python3-matplotlib python3-sphinx python3-myst-parser python3-breathe doxygen python3-sphinx-rtd-theme; do
    dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
    if [ "$(id -u)" -eq 0 ]; then
        as_root=()
    elif command -v sudo >/dev/null; then
        as_root=(sudo)
    else
        echo "docs/build.sh: missing ${need[*]}; as root: apt-get install ${need[*]}" >&2
        exit 1
    fi
    echo "docs/build.sh: installing ${need[*]}"
    export DEBIAN_FRONTEND=noninteractive
    "${as_root[@]}" apt-get update -q
    "${as_root[@]}" apt-get install -y -q --no-install-recommends "${need[@]}"
fi

jobs=${JOBS:-$(nproc)}
out=${VELDAN_DOCS_OUT:-build/docs}
cmake -S . -B build -DVELDAN_PYTHON=ON
cmake --build build -j"$jobs" --target veldan_python vdcfit vdcppfit vdffit docs_fit_lifetime \
    docs_fit_lines docs_fit_decay

rm -rf "$out/html" "$out/doctrees"
VELDAN_BUILD="$PWD/build" MPLBACKEND=Agg /usr/bin/python3 -m sphinx -W -n --keep-going -q \
    -b html -d "$out/doctrees" docs "$out/html"
/usr/bin/python3 docs/tools/checklinks.py "$out/html"
echo "docs/build.sh: the site is in $out/html (open $out/html/index.html)"
