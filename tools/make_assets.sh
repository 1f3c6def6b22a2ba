#!/usr/bin/env bash
# Makes the shipped assets again: the sensor configurations of assets/configs/, then the sample
# measurements of assets/sample data/, which are recorded over those configurations. Builds the two
# developer tools in build/ (configured already) first.
#   tools/make_assets.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build -j3 --target make_asset_configurations make_sample_data
build/runner/make_asset_configurations assets
build/runner/make_sample_data assets
