#!/usr/bin/env bash
# The wheels for users, built by the one command (tools/wheels.sh): manylinux_2_17 for x86_64 (CPython 3.9 to
# 3.13) and aarch64 (3.11), liblzma from its release source linked in; tagged and checked there. The next two
# stages test what this one leaves in build/wheels/dist.
set -euo pipefail

repo=${PYLZMA_REPO:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
exec bash "$repo/tools/wheels.sh" "$repo/build/wheels/dist"
