#!/bin/bash
# Regenerates docs/script-api.md from the engine's registry. Run after registering or changing a
# script function and adding its line to tools/script-api/descriptions.txt.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cmake --build "$root/build" --target script_api_doc
"$root/build/tools/script-api/script_api_doc" --descriptions "$root/tools/script-api/descriptions.txt" \
  --out "$root/docs/script-api.md"
echo "Wrote docs/script-api.md"
