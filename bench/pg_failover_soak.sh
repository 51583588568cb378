#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Failovers in a row under load: a primary with a synchronous standby, two qzserverd and clients
# writing without pause; each round kills the primary, promotes the standby, checks service again
# within 5 s and makes a new standby of the new primary. At the end every acknowledged step must
# be in the last primary (tst_pg_failover with QZ_TEST_FAILOVERS).
#
#   bench/pg_failover_soak.sh [FAILOVERS] [BUILD_DIR]     default: 10 build
set -euo pipefail
rounds=${1:-10}
build=${2:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
state=$(mktemp -d /tmp/qz-soak.XXXXXX)
trap 'bash "$here/scripts/pg-test-cluster.sh" stop "$state" >/dev/null; rm -rf -- "$state"' EXIT
bash "$here/scripts/pg-test-cluster.sh" start-pair "$state" >/dev/null
QZ_TEST_FAILOVERS=$rounds QZ_TEST_PG_STATE=$state QZ_TEST_PG_SCRIPT=$here/scripts/pg-test-cluster.sh \
  "$build/bin/tst_pg_failover" -maxwarnings 0
