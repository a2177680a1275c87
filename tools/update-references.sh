#!/usr/bin/env bash
# Regenerates the reference images of the rendering tests from the current build, on purpose.
# Review the changed PNGs under tests/reference/ with git diff before committing them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TALVEN_UPDATE_REFERENCES=1 bash "$root/tools/run-tests.sh" -R "${1:-Reference|Screenshot}"
git -C "$root" status --short tests/reference
