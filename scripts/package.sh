#!/usr/bin/env bash
# Packs the program folder of a build as the update package docs/updates.md
# defines: quillmark-<version>-linux-<arch>.tar.gz, a gzip-compressed tar
# archive whose top level is the folder's contents (the program, the
# .quillmark-program marker, the desktop entry, the icons), and signs it with
# minisign when given a secret key file. The folder is the one
# `cmake --install` makes (lib/quillmark), so both carry the same files.
#
#   bash scripts/package.sh [--build DIR] [--out DIR] [--version VERSION]
#                           [--sign SECRET_KEY_FILE] [--add FILE]...
#
#   --build    the build folder (default: build)
#   --out      where the package goes (default: the build folder)
#   --version  the version the package is named and signed for (default: the
#              build's own); the program inside keeps the version it was built with
#   --sign     a minisign secret key: writes <package>.minisig, whose trusted
#              comment states the version (the updater requires it). The
#              release key never enters the repository: pass its file here.
#   --add      another file for the folder (repeatable)
#
# Prints the package's path (and the signature's) on standard output.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=build
OUT=
VERSION=
KEY=
ADD=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build|--out|--version|--sign|--add)
      [ $# -ge 2 ] || { echo "package.sh: $1 needs a value" >&2; exit 2; }
      case "$1" in
        --build) BUILD=$2 ;;
        --out) OUT=$2 ;;
        --version) VERSION=$2 ;;
        --sign) KEY=$2 ;;
        --add) ADD+=("$2") ;;
      esac
      shift 2 ;;
    *) echo "package.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

[ -f "$BUILD/CMakeCache.txt" ] || { echo "package.sh: $BUILD is no build folder (run scripts/build.sh)" >&2; exit 1; }
OUT=${OUT:-$BUILD}
if [ -z "$VERSION" ]; then
  VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
fi
if ! [[ "$VERSION" =~ ^[0-9]+\.[0-9]+\.[0-9]+(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$ ]]; then
  echo "package.sh: '$VERSION' is not a version (MAJOR.MINOR.PATCH)" >&2
  exit 1
fi
# The names the update check uses for the processor.
case "$(uname -m)" in
  x86_64|amd64) ARCH=x86_64 ;;
  aarch64|arm64) ARCH=aarch64 ;;
  armv7*) ARCH=armv7 ;;
  i?86) ARCH=i686 ;;
  riscv64) ARCH=riscv64 ;;
  *) echo "package.sh: no update name for the processor $(uname -m)" >&2; exit 1 ;;
esac
if [ -n "$KEY" ]; then
  [ -f "$KEY" ] || { echo "package.sh: no secret key file $KEY" >&2; exit 1; }
  command -v minisign >/dev/null || { echo "package.sh: minisign is not installed (scripts/setup.sh)" >&2; exit 1; }
fi

STAGE=$(mktemp -d "${TMPDIR:-/tmp}/quillmark-package-XXXXXX")
trap 'rm -rf "$STAGE"' EXIT
cmake --install "$BUILD" --prefix "$STAGE/prefix" >/dev/null
FOLDER="$STAGE/prefix/lib/quillmark"
for f in .quillmark-program quillmark; do
  [ -e "$FOLDER/$f" ] || { echo "package.sh: the installed folder lacks $f" >&2; exit 1; }
done
# A build of the C++ side alone embeds the placeholder page instead of the
# interface (QM_PLACEHOLDER_UI); its table carries this mark (context/assets.hpp).
if grep -qaF 'quillmark-assets: the placeholder page, not the interface (QM_PLACEHOLDER_UI)' "$FOLDER/quillmark"; then
  echo "package.sh: the program in $BUILD shows the placeholder page instead of the interface" \
    "(configured with -DQM_PLACEHOLDER_UI=ON), so it is no update: configure the build without that option" \
    "(scripts/build.sh does) and build it again" >&2
  exit 1
fi
for f in "${ADD[@]}"; do
  cp -p -- "$f" "$FOLDER/"
done

mkdir -p "$OUT"
NAME="quillmark-$VERSION-linux-$ARCH.tar.gz"
PACKAGE="$(cd "$OUT" && pwd)/$NAME"
rm -f "$PACKAGE" "$PACKAGE.minisig"
tar --create --gzip --file "$PACKAGE" --directory "$FOLDER" \
  --sort=name --owner=0 --group=0 --numeric-owner --mode='u+rw,go-w' .
echo "$PACKAGE"

if [ -n "$KEY" ]; then
  minisign -S -s "$KEY" -m "$PACKAGE" -x "$PACKAGE.minisig" \
    -t "$(printf 'timestamp:%s\tfile:%s\tversion:%s' "$(date +%s)" "$NAME" "$VERSION")" >/dev/null
  echo "$PACKAGE.minisig"
fi
