#!/usr/bin/env bash
# The status page in Debian's headless Chromium, against the service of a till with a receipt made:
#   status_page.sh HOST EMULATOR SERVICE WORKDIR [CHROMIUM [SCREENSHOT]]
# CHROMIUM defaults to /usr/bin/chromium (./run.sh's test stages install it); without it the test fails.
# The page's picture goes to SCREENSHOT (default WORKDIR/status-page.png; docs/screens/status-page.png
# is the README's).
set -uo pipefail
chromium=${5:-/usr/bin/chromium}
screenshot=${6:-}

[[ -x $chromium ]] || { echo "FAILED: no Chromium at $chromium (Debian's package chromium; ./run.sh setup installs it)"; exit 1; }

# shellcheck source=till_service.sh
source "$(dirname "$0")/till_service.sh"
screenshot=${screenshot:-$work/status-page.png}
serve
key=page-$RANDOM$RANDOM
sell "$key"
python3 "$here/browser.py" "$chromium" "$base/" "$("$service" --token)" "${key//-/}" "$screenshot" "$work/chromium/profile" ||
  fail "the status page in Chromium (its log: $(tail -n 20 "$work/chromium/chromium.log" 2>/dev/null))"
