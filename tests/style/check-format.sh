#!/bin/sh
# Every C++ source that git tracks is formatted as .clang-format says.
# Usage: check-format.sh <source folder> [<clang-format program>]
# Exits 77 (a skip for ctest) where clang-format or the git checkout is
# missing, so the line says why nothing was checked.
root="$1"
format="${2:-clang-format}"
if ! command -v "$format" >/dev/null 2>&1; then
    echo "SKIP: $format is not installed; the sources' format is not checked"
    exit 77
fi
if ! git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
    echo "SKIP: $root is not a git checkout; the sources' format is not checked"
    exit 77
fi
cd "$root" || exit 1
"$format" --version
git ls-files -z -- '*.cpp' '*.h' | xargs -0 "$format" --dry-run --Werror || {
    echo "Not formatted: run '$format -i' on the files above."
    exit 1
}
