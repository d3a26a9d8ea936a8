#!/usr/bin/env bash
# Installs the module as docs/python.md shows, offline, into a fresh virtual
# environment, and runs the module's tests against the installed copy.
# Usage: install_test.sh PYTHON SOURCE-TOP WORK-FOLDER
set -euo pipefail
python=$1 top=$2 work=$3
rm -rf "$work"
mkdir -p "$work/src"
# pip builds inside the folder it installs from: a copy of what the package
# is made of keeps build/ and egg-info out of the checkout.
cp -r "$top/CMakeLists.txt" "$top/engine" "$top/include" "$top/python" "$work/src/"
"$python" -m venv --system-site-packages "$work/env"
export PIP_DISABLE_PIP_VERSION_CHECK=1
env -u PIP_FIND_LINKS PIP_CONFIG_FILE=/dev/null "$work/env/bin/pip" install --quiet --no-build-isolation --no-index "$work/src/python"
cd "$work"
unset PYTHONPATH
"$work/env/bin/python" -c '
import sys, tessivar
if not tessivar.__file__.startswith(sys.prefix):
    sys.exit("tessivar was imported from " + tessivar.__file__ + ", not from the environment")'
"$work/env/bin/python" -m pytest -q -p no:cacheprovider "$top/python/tests"
