#!/usr/bin/env bash
# Checks the tree the way CI does: every tracked C++ file formatted by clang-format with the
# project's .clang-format (nothing is changed; `clang-format -i FILE` fixes one), and shellcheck
# on the scripts (scripts/, deploy/ and the tests' own). Needs clang-format and shellcheck
# (scripts/install-deps.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."

status=0

mapfile -t sources < <(git ls-files -- '*.cpp' '*.h')
if [ ${#sources[@]} -eq 0 ]; then
  echo "lint: no C++ files found (not a git checkout?)" >&2
  exit 1
fi
if clang-format --dry-run --Werror "${sources[@]}"; then
  echo "lint: clang-format: ${#sources[@]} files formatted"
else
  echo "lint: clang-format: the files above need 'clang-format -i'" >&2
  status=1
fi

shopt -s nullglob
scripts=(scripts/*.sh deploy/*.sh tests/scripts/*.sh .ci/run)
if shellcheck "${scripts[@]}"; then
  echo "lint: shellcheck: ${#scripts[@]} scripts clean"
else
  echo "lint: shellcheck found the problems above" >&2
  status=1
fi
exit $status
