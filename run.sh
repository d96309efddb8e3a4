#!/usr/bin/env bash
# One entry point for setting up, building, testing and benchmarking Quorvel.
#   ./run.sh test        install what is missing, build, run every test (extra arguments go to ctest)
#   ./run.sh build       install what is missing and build (Debug, build/); nothing runs
#   ./run.sh test-asan   the same under AddressSanitizer + UndefinedBehaviorSanitizer
#   ./run.sh test-tsan   the same under ThreadSanitizer
#   ./run.sh bench       Release build, every benchmark
#   ./run.sh fuzz [SECS] every fuzz target for SECS seconds each (default 60), clang + libFuzzer
#   ./run.sh windows-deps  build libcurl, SQLite and GoogleTest for Windows from Debian's sources, kept in
#                        a cache outside the clone (/var/cache/quorvel/windows-deps as root, else
#                        ~/.cache/quorvel/windows-deps; QUORVEL_WINDOWS_DEPS_CACHE chooses another)
#   ./run.sh windows     both quorvel.dll (i686 shipped, x86_64 tested), their tests under Wine, and the
#                        release archive build-windows/quorvel-<version>-windows-x86.zip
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
)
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

setup() {
  local missing=()
  for p in "${PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    log "installing: ${missing[*]}"
    apt_update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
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

test_home() {
  # Tests get a throw-away home so that nothing touches the user's real store or documents.
  TEST_HOME=$(mktemp -d)
  trap 'rm -rf "$TEST_HOME"' EXIT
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

# The x86_64 DLL and its Wine tests (with the Linux emulator they talk to).
windows_x86_64_build() {
  setup "${WINDOWS_PACKAGES[@]}"
  "$ROOT/tools/windows/build-deps.sh" "$ROOT"
  log "Windows libraries ready after $((SECONDS - started)) s"
  configure_and_build build Debug --target quorvel-emulator
  # The test build is not optimised: it only has to run the tests, and it compiles in half the time.
  configure_and_build build-windows-x86_64 None \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchains/mingw-x86_64.cmake" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$WINE" -DQUORVEL_LINUX_EMULATOR="$ROOT/build/tools/emulator/quorvel-emulator" \
    "$@"
}

# A throw-away Wine prefix in the throw-away home; its documents folder is the home's.
wine_prefix() {
  export WINEPREFIX=$TEST_HOME/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  local boot=$SECONDS
  "$WINE" wineboot -i >/dev/null 2>&1
  /usr/lib/wine/wineserver -w
  log "Wine's first start of the prefix took $((SECONDS - boot)) s"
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
    setup
    configure_and_build build Debug
    run_ctest build "$@"
    ;;
  test-asan)
    setup
    configure_and_build build-asan RelWithDebInfo -DQUORVEL_SANITIZE=address,undefined
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    run_ctest build-asan "$@"
    ;;
  test-tsan)
    setup
    configure_and_build build-tsan RelWithDebInfo -DQUORVEL_SANITIZE=thread
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
    run_ctest build-tsan "$@"
    ;;
  bench)
    setup
    configure_and_build build-release Release -DQUORVEL_BUILD_BENCH=ON
    test_home
    in_loopback_namespace "$ROOT/build-release/bench/quorvel_bench" "$@"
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
    windows_x86_64_build
    configure_and_build build-windows Release -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchains/mingw-i686.cmake" \
      -DQUORVEL_BUILD_TESTS=OFF
    log "quorvel.dll for i686: build-windows/src/quorvel.dll"
    "$ROOT/tools/windows/release-zip.sh" "$ROOT" "$ROOT/build-windows"
    log "both DLLs and the Wine tests built after $((SECONDS - started)) s"
    test_home
    wine_prefix
    in_loopback_namespace ctest --test-dir "$ROOT/build-windows-x86_64" --output-on-failure -j "$JOBS" "$@"
    log "the Windows stage took $((SECONDS - started)) s"
    ;;
  demo)
    setup
    configure_and_build build Debug --target quorvel quorvel-host quorvel-emulator
    # The demo makes its own profile under build/demo and talks to loopback only.
    in_loopback_namespace "$ROOT/tools/host/demo.sh" "$ROOT/build/tools/host/quorvel-host" \
      "$ROOT/build/tools/emulator/quorvel-emulator" "$ROOT/build/demo"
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
      windows_x86_64_build --target quorvel wine_windows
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
