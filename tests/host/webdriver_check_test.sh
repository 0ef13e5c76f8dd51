#!/usr/bin/env bash
# Debian's WebKitWebDriver can start the automation build of the host and run
# a script in its window: the base the end-to-end suite builds on.
# usage: webdriver_check_test.sh HOST_BINARY
set -euo pipefail
host=$1
if [ -z "${CN_WD_UNDER_XVFB:-}" ]; then
  CN_WD_UNDER_XVFB=1 exec "$(dirname "$0")/../support/under_xvfb.sh" "$0" "$@"
fi

. "$(dirname "$0")/../support/remove_tree.sh"
tmp=$(mktemp -d)
driver=
cleanup() { [ -n "$driver" ] && kill "$driver" 2>/dev/null; wait 2>/dev/null || true; remove_tree "$tmp"; }
trap cleanup EXIT
export HOME=$tmp XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache
export GSETTINGS_BACKEND=keyfile

port=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
WebKitWebDriver --port="$port" > "$tmp/driver.log" 2>&1 &
driver=$!
base=http://127.0.0.1:$port
for _ in $(seq 1 1200); do curl -sf "$base/status" >/dev/null && break; sleep 0.1; done

fail() { echo "FAIL: $*"; tail -20 "$tmp/driver.log"; exit 1; }
post() { curl -sS -X POST -H 'Content-Type: application/json' -d "$2" "$base$1"; }
field() { node -e 'let d="";process.stdin.on("data",c=>d+=c).on("end",()=>{const v=JSON.parse(d).value;console.log(typeof v==="object"?JSON.stringify(v):v)})' | sed -n "1p"; }

caps=$(printf '{"capabilities":{"alwaysMatch":{"webkitgtk:browserOptions":{"binary":"%s","args":[]}}}}' "$host")
session=$(post /session "$caps" | node -e 'let d="";process.stdin.on("data",c=>d+=c).on("end",()=>console.log(JSON.parse(d).value.sessionId||""))')
[ -n "$session" ] || fail "no session"

url=$(curl -sS "$base/session/$session/url" | field)
[ "$url" = "app://localhost/" ] || fail "window shows $url"

script='const done = arguments[arguments.length - 1]; window.cnHost.invoke("app.version").then(done, (e) => done("rejected: " + e));'
version=$(post "/session/$session/execute/async" "$(node -e 'console.log(JSON.stringify({script: process.argv[1], args: []}))' "$script")" | field)
[ "$version" = "0.1.0" ] || fail "app.version through the driver gave $version"

curl -sS -X DELETE "$base/session/$session" >/dev/null
echo "webdriver check: 1 passed, 0 failed"
