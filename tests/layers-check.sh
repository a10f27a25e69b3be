#!/usr/bin/env bash
# scripts/layers on a small tree of its own: it passes a tree that keeps its layers and fails,
# naming the file and the include, one that breaks each rule.
#   tests/layers-check.sh [PYTHON]
set -euo pipefail
python=${1:-python3}
check="$(cd "$(dirname "$0")/.." && pwd)/scripts/layers"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/docs" "$root/src/base" "$root/src/side/a" "$root/src/side/b" "$root/src/top"
cat > "$root/docs/ARCHITECTURE.md" <<'DOC'
# Architecture

## Layers

| layer | folder | library | what lives there |
|---|---|---|---|
| base | `src/base/` | `base` | the base |
| side | `src/side/{a,b}/` | `a`, `b` | two of one row |
| top | `src/top/` | `top` | the top |

## Next
DOC
echo '#pragma once' > "$root/src/base/Base.h"
echo '#include "base/Base.h"' > "$root/src/side/a/A.h"
echo '#include "base/Base.h"' > "$root/src/side/b/B.h"
printf '#include "side/a/A.h"\n#include "side/b/B.h"\n#include <vector>\n' > "$root/src/top/Top.cpp"
for lib in base side/a side/b top; do echo "add_library(${lib##*/} STATIC x.cpp)" > "$root/src/$lib/CMakeLists.txt"; done

fails() {  # fails WHAT EXPECTED: the check fails and its message holds EXPECTED
    if out=$("$python" "$check" "$root" 2>&1); then
        echo "FAIL: $1 passed the check"; exit 1
    fi
    grep -qF "$2" <<<"$out" || { echo "FAIL: $1: expected '$2' in:"; echo "$out"; exit 1; }
}

"$python" "$check" "$root" >/dev/null || { echo "FAIL: a tree that keeps its layers fails"; exit 1; }

echo '#include "top/Top.h"' >> "$root/src/base/Base.h"
touch "$root/src/top/Top.h"
fails "an include up a layer" 'src/base/Base.h: #include "top/Top.h" runs up from base to top'
echo '#pragma once' > "$root/src/base/Base.h"

echo '#include "side/b/B.h"' >> "$root/src/side/a/A.h"
echo '#include "side/a/A.h"' >> "$root/src/side/b/B.h"
fails "two libraries of one row including each other" 'cycle: side/a (src/side/a/A.h: "side/b/B.h")'
echo '#include "base/Base.h"' > "$root/src/side/a/A.h"
echo '#include "base/Base.h"' > "$root/src/side/b/B.h"

echo 'add_library(extra STATIC y.cpp)' >> "$root/src/top/CMakeLists.txt"
fails "a library the table does not name" 'src/top/CMakeLists.txt: extra is named in no row'
echo 'add_library(top STATIC x.cpp ../base/Base.cpp)' > "$root/src/top/CMakeLists.txt"
fails "a library built from another folder's files" 'src/top/CMakeLists.txt: a path that leaves its folder (../)'
echo 'add_library(top STATIC x.cpp)' > "$root/src/top/CMakeLists.txt"
echo 'add_library(base STATIC x.cpp)' > "$root/src/side/a/CMakeLists.txt"
fails "a library built in another row's folder" 'src/side/a/CMakeLists.txt: base is built in a folder that is not in its row'
echo 'add_library(a STATIC x.cpp)' > "$root/src/side/a/CMakeLists.txt"

mkdir -p "$root/src/stray" && touch "$root/src/stray/S.cpp"
fails "a folder the table does not name" 'src/stray/S.cpp: its folder is in no row'
echo "scripts/layers: every rule fails its broken tree"
