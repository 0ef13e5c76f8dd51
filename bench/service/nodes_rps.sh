#!/usr/bin/env bash
# Throughput and tail latency of GET /api/nodes/ on SQLite (the common case
# of service_rps.sh, kept under its old name).
#   bench/service/nodes_rps.sh [path/to/cn-account-service]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 1 ] && export CN_SERVICE_BIN=$1
exec "$here/service_rps.sh" sqlite nodes
