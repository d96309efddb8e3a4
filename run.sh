#!/usr/bin/env bash
# One entry point for setting up, building, testing and benchmarking Quorvel.
#   ./run.sh test        install what is missing, build, run every test (extra arguments go to ctest)
#   ./run.sh build       install what is missing and build (Debug, build/); nothing runs
#   ./run.sh test-asan   the same under AddressSanitizer + UndefinedBehaviorSanitizer
#   ./run.sh test-tsan   the same under ThreadSanitizer
#   ./run.sh bench       Release build, every benchmark, then the receipt's instructions (callgrind)
#   ./run.sh format      every tracked C and C++ file checked against .clang-format (Debian's clang-format)
#   ./run.sh bench-instructions  the receipt's CPU in instructions (callgrind) beside the bare libcurl loop
#   ./run.sh fuzz [SECS] every fuzz target for SECS seconds each (default 60), clang + libFuzzer
#   ./run.sh windows-deps  build libcurl, SQLite and GoogleTest for Windows from Debian's sources, kept in
#                        a cache outside the clone (/var/cache/quorvel/windows-deps as root, else
#                        ~/.cache/quorvel/windows-deps; QUORVEL_WINDOWS_DEPS_CACHE chooses another)
#   ./run.sh windows     both quorvel.dll (i686 shipped, x86_64 tested), the x86_64 one's tests under
#                        Wine, and the release archive build-windows/quorvel-<version>-windows-x86.zip
#   ./run.sh windows-i686  the shipped i686 quorvel.dll's tests under 32-bit Wine on qemu's user-mode
#                        emulation (installs wine32 and qemu-user-static, registers qemu in binfmt_misc
#                        while it runs; needs root); exit status 77 when it cannot run here
#   ./run.sh demo        the whole flow against the emulator
#   ./run.sh desktop [DIR]  the windows on a virtual X desktop (Xvfb), screenshots into DIR
#                        (default build/desktop/screens)
#   ./run.sh screens     the desktop stage's pictures of the windows, into docs/screens (the README's)
#   ./run.sh package     Debian packages (CPack, build-package/), then hosts built against them unpacked,
#                        and apt installing and purging them over a throw-away layer of the system
#   ./run.sh setup       only install the packages
#   ./run.sh help        this text (also -h, --help)
# Every build goes through ccache when it is installed (it is one of the packages).
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
JOBS=${JOBS:-$(nproc)}
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)

PACKAGES=(
  g++ cmake ninja-build pkg-config ccache
  libsqlite3-dev libicu-dev uuid-dev libcurl4-openssl-dev nlohmann-json3-dev
  libssl-dev libcpp-httplib-dev qt6-base-dev fonts-dejavu-core
  libglib2.0-dev # the user's folders as the desktop names them (XDG user-dirs)
  libgtest-dev libgmock-dev libbenchmark-dev
  iproute2 util-linux openssl locales
  nftables # the scan benchmark drops SYNs to its targets inside its network namespace
  curl # the demo asks the emulator's control endpoint for a token
  python3 fp-compiler fp-units-fcl # the hosts in Python and Pascal (fpjson is in fp-units-fcl)
  clang libc++-14-dev libc++abi-14-dev # a host of quorvel/command.h alone, built with libc++
)
# The till service's tests run Debian's Prometheus and a headless Chromium of their own (tests/service).
SERVICE_TEST_PACKAGES=(prometheus chromium)
PACKAGE_PACKAGES=(dpkg-dev file) # dpkg-shlibdeps, and file, with which CPack finds the binaries

FUZZ_PACKAGES=(clang libclang-rt-14-dev)
WINDOWS_PACKAGES=(
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  dpkg-dev gcc make tcl googletest # windows-deps: Debian's sources, SQLite's generator, /usr/src/googletest
  wine64 sqlite3 # the tests run under 64-bit Wine; the API log is read back with sqlite3
  zip unzip # the release archive, made and checked
  xvfb x11-apps netpbm # the DLL's windows are tested (and photographed) on a virtual X display
)
WINE=/usr/lib/wine/wine64
# The shipped i686 DLL runs its tests under Debian's 32-bit Wine (package wine32 of the i386
# architecture), on qemu's user-mode emulation of i386 (tools/windows/binfmt-i386.sh), since some of
# these machines' kernels refuse 32-bit programs. Debian 12's own qemu (7.2) cannot run 32-bit Wine: it
# maps Wine's shared user data elsewhere than asked ("failed to map the shared user data: c0000018");
# qemu 10 of bookworm-backports can, so on Debian 12 it comes from there.
WINE32=/usr/lib/wine/wine
QEMU_I386=/usr/bin/qemu-i386-static
# A virtual X server, its screenshot tool (xwd), window listing (xwininfo), the PNG conversion and the
# operator's touches (xdotool).
DESKTOP_PACKAGES=(xvfb x11-apps x11-utils netpbm xdotool)

log() { printf '==> %s\n' "$*" >&2; }
# The comment at the top of this file.
usage() { sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$ROOT/run.sh"; }

# Every compile goes through ccache when it is there. Paths under the clone are hashed relative to it
# and the working folder is not hashed, so another clone of the same sources on this machine (CI's
# fresh clones) hits the same cache entries.
use_ccache() {
  command -v ccache >/dev/null || return 0
  export CCACHE_BASEDIR=$ROOT CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  # ccache's own default (5 GB) is too small for the Debug, sanitizer, fuzz and two Windows builds;
  # a size set in ccache's configuration file or the environment stays as it is.
  if [[ -z ${CCACHE_MAXSIZE:-} ]] && ccache --show-config 2>/dev/null | grep -q '^(default) max_size'; then
    export CCACHE_MAXSIZE=20G
  fi
  CCACHE_LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
}
CCACHE_LAUNCHER=()

# apt-get update. apt fetches and checks the signatures as its unprivileged user _apt; where that user
# cannot run the check (in some containers "apt-key: cannot create /dev/null: Permission denied"), apt
# keeps its old index and still exits 0. Then it updates once more as root, without that user.
apt_update() {
  local said
  said=$("${sudo[@]}" apt-get update -qq 2>&1) || true
  awk 'NF && !seen[$0]++ { print "    " $0 }' <<<"$said" >&2
  if grep -q 'GPG error\|signature verification' <<<"$said"; then
    log "apt-get update could not check the signatures as apt's user _apt; once more as root" \
      "(apt-get -o APT::Sandbox::User=root update)"
    "${sudo[@]}" apt-get -o APT::Sandbox::User=root update -qq
  fi
}

# Runs an install while the packages' scripts may start no daemon (Prometheus's would listen on every
# interface): a policy-rc.d that refuses every start stands meanwhile, in place of one that allows it.
# Prometheus's unit is then disabled, so no boot starts it either: its tests run the program themselves.
without_daemons() {
  local policy=/usr/sbin/policy-rc.d answer=0 status=0
  [[ -e $policy ]] && { "$policy" prometheus start >/dev/null 2>&1 || answer=$?; }
  if ((answer == 101)); then
    "$@" || status=$?
  else
    [[ -e $policy ]] && "${sudo[@]}" mv "$policy" "$policy.quorvel-saved"
    printf '#!/bin/sh\n# ./run.sh installs packages: no daemon starts\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null
    "${sudo[@]}" chmod 755 "$policy"
    "$@" || status=$?
    "${sudo[@]}" rm -f "$policy"
    [[ -e $policy.quorvel-saved ]] && "${sudo[@]}" mv "$policy.quorvel-saved" "$policy"
  fi
  if [[ " $* " == *" prometheus "* ]]; then
    "${sudo[@]}" deb-systemd-helper disable prometheus.service >/dev/null 2>&1 || true
  fi
  return "$status"
}

setup() {
  local missing=()
  for p in "${PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    log "installing: ${missing[*]}"
    apt_update
    without_daemons "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      "${missing[@]}" >/dev/null
  fi
  # A locale with a decimal comma, so the tests can show that numbers ignore the host's locale.
  if ! locale -a 2>/dev/null | grep -qi '^ru_RU\.utf-\?8$'; then
    log "generating the ru_RU.UTF-8 locale"
    "${sudo[@]}" sed -i 's/^# *\(ru_RU.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^ru_RU.UTF-8 UTF-8' /etc/locale.gen || echo 'ru_RU.UTF-8 UTF-8' | "${sudo[@]}" tee -a /etc/locale.gen >/dev/null
    "${sudo[@]}" locale-gen >/dev/null
  fi
  use_ccache
}

# configure_and_build DIR BUILD_TYPE [extra cmake args...] [--target TARGET...]
configure_and_build() {
  local dir=$1 type=$2
  shift 2
  local args=() targets=()
  while (($#)); do
    if [[ $1 == --target ]]; then
      shift
      targets=(--target "$@")
      break
    fi
    args+=("$1")
    shift
  done
  cmake -S "$ROOT" -B "$ROOT/$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "${CCACHE_LAUNCHER[@]}" "${args[@]}" >/dev/null
  cmake --build "$ROOT/$dir" -j "$JOBS" "${targets[@]}"
}

# Runs a command with only the loopback interface reachable, when the machine allows it: as root a
# plain network namespace, otherwise one inside a user namespace (the command then runs as root of
# that namespace, which owns nothing outside it).
in_loopback_namespace() {
  local how
  for how in -n -rn; do
    if unshare "$how" ip link set lo up 2>/dev/null; then
      log "running in a loopback-only network namespace (unshare $how)"
      unshare "$how" bash -c 'ip link set lo up && exec "$@"' _ "$@"
      return
    fi
  done
  log "no network namespace here (needs root or user namespaces); running on the host's network"
  "$@"
}

# Commands run when run.sh exits, in the order given.
exit_actions=()
at_exit() {
  exit_actions+=("$1")
  trap 'for action in "${exit_actions[@]}"; do eval "$action"; done' EXIT
}

test_home() {
  # Tests get a throw-away home so that nothing touches the user's real store or documents.
  TEST_HOME=$(mktemp -d)
  at_exit 'rm -rf "$TEST_HOME"'
  export HOME=$TEST_HOME XDG_CONFIG_HOME=$TEST_HOME/.config XDG_DOCUMENTS_DIR=$TEST_HOME/Documents
  # The fixtures make their homes in the temporary folder: under this one, a test that crashes
  # before cleaning up still leaves no store or log behind.
  export TMPDIR=$TEST_HOME/tmp
  mkdir "$TMPDIR"
  export QT_QPA_PLATFORM=offscreen
}

run_ctest() {
  local dir=$1
  shift
  test_home
  in_loopback_namespace ctest --test-dir "$ROOT/$dir" --output-on-failure -j "$JOBS" "$@"
}

# The Windows libraries and the Linux emulator that the Wine tests talk to:
#   windows_common STARTED (the SECONDS at which the stage began, for its log line)
windows_common() {
  local started=$1
  setup "${WINDOWS_PACKAGES[@]}"
  "$ROOT/tools/windows/build-deps.sh" "$ROOT"
  log "Windows libraries ready after $((SECONDS - started)) s"
  configure_and_build build Debug --target quorvel-emulator
}

# The x86_64 DLL and its Wine tests.
#   windows_x86_64_build STARTED [cmake arguments...]
windows_x86_64_build() {
  windows_common "$1"
  shift
  # The test build is not optimised: it only has to run the tests, and it compiles in half the time.
  configure_and_build build-windows-x86_64 None \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchains/mingw-x86_64.cmake" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$WINE" -DQUORVEL_LINUX_EMULATOR="$ROOT/build/tools/emulator/quorvel-emulator" \
    "$@"
}

# The i686 DLL, what shops install, with its tests (run by ./run.sh windows-i686). Both stages build it
# in one configuration, so neither undoes the other's.
windows_i686_build() {
  configure_and_build build-windows Release -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchains/mingw-i686.cmake" \
    -DQUORVEL_BUILD_TESTS=ON -DCMAKE_CROSSCOMPILING_EMULATOR="$WINE32" \
    -DQUORVEL_LINUX_EMULATOR="$ROOT/build/tools/emulator/quorvel-emulator" "$@"
}

# A throw-away Wine prefix in the throw-away home; its documents folder is the home's.
#   wine_prefix [WINE [WINEARCH]]
wine_prefix() {
  local wine=${1:-$WINE} arch=()
  [[ -n ${2:-} ]] && arch=(WINEARCH="$2")
  export WINEPREFIX=$TEST_HOME/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  local boot=$SECONDS
  env "${arch[@]}" "$wine" wineboot -i >/dev/null 2>&1
  /usr/lib/wine/wineserver -w
  log "Wine's first start of the prefix took $((SECONDS - boot)) s"
}

# The DLL's tests under Wine through ctest; SUMMARY gets one line of what they checked, which the
# stage prints last:
#   wine_ctest LABEL BUILD_DIR [ctest arguments...]
wine_ctest() {
  local label=$1 dir=$2 status=0
  shift 2
  local report=$TEST_HOME/$label-ctest.xml
  # The whole output of every test, for the count of its checks (ctest keeps 1 KB of a passing one).
  in_loopback_namespace ctest --test-dir "$ROOT/$dir" --output-on-failure --no-tests=error -j "$JOBS" \
    --output-junit "$report" --test-output-size-passed 4000000 --test-output-size-failed 4000000 "$@" ||
    status=$?
  SUMMARY=$(python3 "$ROOT/tools/windows/wine-summary.py" "$label DLL" "$report") || status=1
  return "$status"
}

# Debian 12 names its backports suite in no source by default: a deb entry for it beside the machine's
# own Debian mirror. Only what is asked for by name comes from there.
ensure_backports() {
  local suite=$1
  grep -Eqs "^[^#]*[[:space:]]$suite([[:space:]]|\$)" /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
    /etc/apt/sources.list.d/*.sources && return
  local sources=/etc/apt/sources.list.d/debian.sources
  if [[ -f $sources ]]; then
    log "adding $suite beside the Debian mirror of $sources, for qemu-user-static"
    awk -v suite="$suite" '
      /^Types:/ && $0 ~ /deb([[:space:]]|$)/ { take = 1 }
      !NF { if (take) exit; next }
      take && /^Types:/ { print "Types: deb"; next }
      take && /^Suites:/ { print "Suites: " suite; next }
      take { print }' "$sources" | "${sudo[@]}" tee /etc/apt/sources.list.d/quorvel-backports.sources >/dev/null
  elif grep -Eqs '^deb[[:space:]]' /etc/apt/sources.list; then
    log "adding $suite beside the Debian mirror of /etc/apt/sources.list, for qemu-user-static"
    awk -v suite="$suite" '/^deb[[:space:]]/ { $3 = suite; print; exit }' /etc/apt/sources.list |
      "${sudo[@]}" tee /etc/apt/sources.list.d/quorvel-backports.list >/dev/null
  else
    log "no Debian mirror to add $suite to: neither $sources nor a deb line in /etc/apt/sources.list"
    exit 1
  fi
  apt_update
}

# Debian's 32-bit Wine and qemu's user-mode emulation of i386 (Debian 12: qemu of bookworm-backports).
windows_i686_setup() {
  local missing=() qemu=qemu-user-static version
  installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
  installed wine32:i386 || missing+=(wine32:i386)
  if [[ $(. /etc/os-release && echo "${VERSION_CODENAME:-}") == bookworm ]]; then
    qemu=qemu-user-static/bookworm-backports
    version=$(dpkg-query -W -f='${Version}' qemu-user-static 2>/dev/null || true)
    # Debian 12's own 7.2 is replaced.
    [[ -n $version ]] && dpkg --compare-versions "$version" ge 1:10 || missing+=("$qemu")
  else
    installed qemu-user-static || missing+=("$qemu")
  fi
  ((${#missing[@]})) || return 0
  if [[ $(id -u) -ne 0 ]] && ! sudo -n true 2>/dev/null; then
    skip_i686 "${missing[*]} not installed, and installing needs root"
  fi
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    log "adding the i386 architecture to dpkg, for Debian's 32-bit Wine"
    "${sudo[@]}" dpkg --add-architecture i386
    apt_update
  fi
  [[ $qemu == */bookworm-backports ]] && ensure_backports bookworm-backports
  log "installing: ${missing[*]}"
  apt-cache policy wine32:i386 | grep -q 'Candidate: [0-9]' || apt_update
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The entry removed as soon as the tests are over (and at exit, should they never be).
stop_i386_emulation() {
  [[ -z ${I386_ENTRY_REMOVE:-} ]] || eval "$I386_ENTRY_REMOVE"
}
I386_ENTRY_REMOVE=

# The stage cannot run here: it says why, in place of its count, and ends with status 77, never 0.
skip_i686() {
  printf 'i686 DLL: skipped: %s\n' "$*"
  exit 77
}

# qemu registered in binfmt_misc for every 32-bit program until run.sh exits, however it exits. Where
# it cannot be, and the kernel runs 32-bit programs itself, they run natively; else the stage stops.
start_i386_emulation() {
  local qemu_major entry status=0 root=()
  qemu_major=$("$QEMU_I386" --version | sed -n '1s/^qemu-i386 version \([0-9]*\)\..*/\1/p')
  if [[ -z $qemu_major ]] || ((qemu_major < 8)); then
    log "$("$QEMU_I386" --version | head -n 1) cannot run 32-bit Wine (7.2 cannot, 10 can)"
    exit 1
  fi
  # sudo only where it asks for no password: CI has no one to type one.
  [[ $(id -u) -ne 0 ]] && sudo -n true 2>/dev/null && root=(sudo -n)
  trap 'exit 130' INT
  trap 'exit 143' TERM
  entry=$("${root[@]}" "$ROOT/tools/windows/binfmt-i386.sh" register "$QEMU_I386" "$WINE32" $$) || status=$?
  if [[ -n $entry ]]; then
    I386_ENTRY_REMOVE="${root[*]} \"\$ROOT/tools/windows/binfmt-i386.sh\" remove $entry"
    at_exit "$I386_ENTRY_REMOVE"
  fi
  if ((status == 0)); then
    log "32-bit programs run on $("$QEMU_I386" --version | head -n 1): $("$WINE32" --version)"
    return
  fi
  ((status == 77)) || exit "$status"
  if "$WINE32" --version >/dev/null 2>&1; then
    log "no emulation (above, why); 32-bit programs run here all the same, natively or through an entry" \
      "registered before: $("$WINE32" --version)"
    return
  fi
  skip_i686 "qemu cannot be registered in binfmt_misc here (above, why), and this kernel refuses 32-bit programs"
}

cmd=${1:-}
shift || true
case "$cmd" in
  setup) setup ;;
  build)
    setup
    configure_and_build build Debug
    ;;
  test)
    setup "${SERVICE_TEST_PACKAGES[@]}"
    configure_and_build build Debug
    run_ctest build "$@"
    ;;
  test-asan)
    setup "${SERVICE_TEST_PACKAGES[@]}"
    configure_and_build build-asan RelWithDebInfo -DQUORVEL_SANITIZE=address,undefined
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    run_ctest build-asan "$@"
    ;;
  test-tsan)
    setup "${SERVICE_TEST_PACKAGES[@]}"
    configure_and_build build-tsan RelWithDebInfo -DQUORVEL_SANITIZE=thread
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
    run_ctest build-tsan "$@"
    ;;
  bench)
    setup valgrind
    configure_and_build build-release Release -DQUORVEL_BUILD_BENCH=ON
    test_home
    in_loopback_namespace "$ROOT/build-release/bench/quorvel_bench" "$@"
    # The whole set ends with the receipt's instructions; a chosen benchmark alone does not.
    if [ $# -eq 0 ]; then
      in_loopback_namespace "$ROOT/tools/bench/instructions.sh" "$ROOT/build-release/bench/quorvel_bench"
    fi
    ;;
  format)
    setup clang-format
    log "$(clang-format --version): every tracked C and C++ file against .clang-format"
    git -C "$ROOT" ls-files -z '*.c' '*.h' '*.cpp' '*.hpp' | (cd "$ROOT" && xargs -0 clang-format --dry-run -Werror)
    log "every file is formatted"
    ;;
  bench-instructions)
    setup valgrind
    configure_and_build build-release Release -DQUORVEL_BUILD_BENCH=ON
    test_home
    in_loopback_namespace "$ROOT/tools/bench/instructions.sh" "$ROOT/build-release/bench/quorvel_bench"
    ;;
  fuzz)
    setup "${FUZZ_PACKAGES[@]}"
    seconds=${1:-60}
    CC=clang CXX=clang++ configure_and_build build-fuzz RelWithDebInfo -DQUORVEL_FUZZ=ON -DQUORVEL_BUILD_TESTS=OFF \
      --target fuzz_targets
    test_home
    for target in "$ROOT"/build-fuzz/fuzz/*_fuzz; do
      name=$(basename "$target")
      # New inputs go to a scratch folder; the seeds in the repository stay as they are. A crash
      # leaves its input in build-fuzz/crashes/ to be fixed and then kept as a seed.
      work=$TEST_HOME/corpus-$name
      mkdir -p "$work" "$ROOT/build-fuzz/crashes" "$ROOT/fuzz/corpus/$name"
      log "fuzzing $name for ${seconds}s"
      "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$ROOT/build-fuzz/crashes/$name-" "$work" "$ROOT/fuzz/corpus/$name" 2>"$work.log" ||
        { tail -n 60 "$work.log" >&2; log "$name failed"; exit 1; }
      grep -E '^stat::number_of_executed_units' "$work.log" >&2 || true
    done
    log "fuzzing found nothing"
    ;;
  windows-deps)
    setup "${WINDOWS_PACKAGES[@]}"
    "$ROOT/tools/windows/build-deps.sh" "$ROOT"
    ;;
  windows)
    started=$SECONDS
    windows_x86_64_build "$started"
    # Its tests are built and run by ./run.sh windows-i686; the archive's programs and import libraries.
    windows_i686_build --target quorvel quorvel_export_probe quorvel_import_libraries quorvel-host quorvel-service
    log "quorvel.dll for i686: build-windows/src/quorvel.dll"
    "$ROOT/tools/windows/release-zip.sh" "$ROOT" "$ROOT/build-windows"
    log "both DLLs and the Wine tests built after $((SECONDS - started)) s"
    test_home
    wine_prefix
    status=0
    wine_ctest x86_64 build-windows-x86_64 "$@" || status=$?
    log "the Windows stage took $((SECONDS - started)) s"
    printf '%s\n' "$SUMMARY"
    exit "$status"
    ;;
  windows-i686)
    started=$SECONDS
    windows_i686_setup
    windows_common "$started"
    windows_i686_build
    log "the i686 DLL and its tests built after $((SECONDS - started)) s"
    test_home
    start_i386_emulation
    # A 32-bit Windows: every program of the prefix, Wine's own too, is a 32-bit one.
    wine_prefix "$WINE32" win32
    status=0
    wine_ctest i686 build-windows "$@" || status=$?
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    stop_i386_emulation
    log "the i686 Windows stage took $((SECONDS - started)) s"
    printf '%s\n' "$SUMMARY"
    exit "$status"
    ;;
  demo)
    setup
    configure_and_build build Debug --target quorvel quorvel-host quorvel-emulator quorvel-service
    # The demo makes its own profile under build/demo and talks to loopback only.
    in_loopback_namespace "$ROOT/tools/host/demo.sh" "$ROOT/build/tools/host/quorvel-host" \
      "$ROOT/build/tools/emulator/quorvel-emulator" "$ROOT/build/demo" "$ROOT/build/tools/service/quorvel-service"
    ;;
  desktop | screens)
    setup "${DESKTOP_PACKAGES[@]}"
    configure_and_build build Debug --target quorvel quorvel_qt_module quorvel-host quorvel-emulator
    shots=$ROOT/build/desktop/screens
    if [[ $cmd == screens ]]; then
      # The README's pictures are the desktop stage's: the windows as the operator opens them.
      shots=$ROOT/docs/screens
      # The DLL's windows, photographed under Wine along the path its test takes.
      started=$SECONDS
      windows_x86_64_build "$started" --target quorvel wine_windows
      (
        test_home
        wine_prefix
        in_loopback_namespace bash "$ROOT/tests/windows/wine_windows.sh" "$WINE" \
          "$ROOT/build-windows-x86_64/tests/windows/wine_windows.exe" "$ROOT/build-windows-x86_64/src/quorvel.dll" \
          "$ROOT/build/tools/emulator/quorvel-emulator" "$shots"
      )
    fi
    shots=${1:-$shots}
    in_loopback_namespace "$ROOT/tools/desktop/desktop.sh" "$ROOT/build/tools/host/quorvel-host" \
      "$ROOT/build/tools/emulator/quorvel-emulator" "$ROOT/build/desktop/work" "$shots"
    ;;
  package)
    setup "${PACKAGE_PACKAGES[@]}"
    configure_and_build build-package Release -DQUORVEL_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr
    rm -f "$ROOT"/build-package/*.deb
    (cd "$ROOT/build-package" && cpack -G DEB >/dev/null)
    log "packages: $(cd "$ROOT/build-package" && echo *.deb)"
    test_home
    in_loopback_namespace "$ROOT/tests/package/consumer.sh" "$ROOT/build-package" "$ROOT/build-package/consumer"
    in_loopback_namespace "$ROOT/tests/package/apt_install.sh" "$ROOT/build-package" "$ROOT/build-package/apt"
    ;;
  help | -h | --help) usage ;;
  *)
    [[ -n $cmd ]] && echo "./run.sh: unknown command \"$cmd\"" >&2
    usage >&2
    exit 2
    ;;
esac
