#!/usr/bin/env bash
# The arm64 hosts the cross build's tests play the plug-in in. Their packages cannot be installed
# beside the build machine's own amd64 ones (apt would remove those), so they are unpacked into a
# folder of the tests' own instead, and run from there under the emulator, with the arm64
# libraries that `scripts/setup.sh arm64` installed. Done once per folder.
#
#   host_tools.sh FOLDER PACKAGE...
set -euo pipefail
folder=$1
shift
wanted="$*"
if [ "$(cat "$folder/packages" 2>/dev/null)" = "$wanted" ]; then
    exit 0
fi
rm -rf "$folder"
mkdir -p "$folder/debs" "$folder/root"
(cd "$folder/debs" && apt-get download -q "${@/%/:arm64}") ||
    { echo "could not download the arm64 packages $wanted (is the arm64 architecture added? bash scripts/setup.sh arm64)" >&2; exit 1; }
for deb in "$folder"/debs/*.deb; do
    dpkg-deb -x "$deb" "$folder/root"
done
echo "$wanted" >"$folder/packages"
