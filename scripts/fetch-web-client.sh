#!/usr/bin/env bash
# Fetches a real web client for the application-load benchmark into DIR and prints the folder
# that holds it: the PDF reader library pdf.js (with its worker and example documents) from the
# Debian package libjs-pdf, unpacked, never installed and never committed.
set -euo pipefail
dir=$(realpath -m "${1:?usage: fetch-web-client.sh DIR}")
root="$dir/libjs-pdf"
if [ ! -f "$root/usr/share/javascript/pdf/build/pdf.worker.js" ]; then
  mkdir -p "$dir"
  cd "$dir"
  rm -f libjs-pdf_*.deb
  apt-get download libjs-pdf >/dev/null 2>&1 || { apt-get update -qq && apt-get download libjs-pdf >/dev/null 2>&1; }
  dpkg-deb -x libjs-pdf_*.deb "$root"
fi
echo "$root"
