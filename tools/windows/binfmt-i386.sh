#!/usr/bin/env bash
# qemu's user-mode emulation of i386 for every 32-bit x86 program the kernel starts, for as long as a
# run needs it:
#   binfmt-i386.sh register QEMU PROBE PID  registers QEMU (qemu-i386-static) in binfmt_misc for 32-bit
#                                           x86 ELF files under a name of the run's own (its process PID),
#                                           prints that name, and checks that PROBE (a 32-bit program,
#                                           run with --version) starts
#   binfmt-i386.sh remove NAME              removes that entry again (the run's exit trap calls it)
# Wine starts 32-bit processes of its own (services.exe, the test programs), so the kernel must hand
# them to qemu: a qemu prefix on one command line would not reach them. The entry is opened once at
# registration ("F"), so it serves the tests' network namespaces too. It works the same whether the
# kernel runs 32-bit programs itself or refuses them, as some of these machines' kernels do.
# register needs root and binfmt_misc; without them it says why and exits 77, registering nothing.
set -euo pipefail
binfmt=/proc/sys/fs/binfmt_misc
log() { printf '==> %s\n' "$*" >&2; }
cannot() {
  log "$*"
  exit 77
}

register() {
  local qemu=$1 probe=$2 owner=$3 said entry pid
  [[ -x $qemu ]] || { log "no $qemu"; exit 1; }
  [[ $(id -u) -eq 0 ]] || cannot "registering qemu in binfmt_misc needs root"
  grep -qw binfmt_misc /proc/filesystems || cannot "this kernel has no binfmt_misc"
  if [[ ! -e $binfmt/register ]]; then
    log "mounting binfmt_misc on $binfmt"
    said=$(mount -t binfmt_misc binfmt_misc "$binfmt" 2>&1) || cannot "binfmt_misc cannot be mounted on $binfmt: $said"
  fi
  [[ -w $binfmt/register ]] || cannot "$binfmt/register cannot be written"

  # What a run killed before its clean-up left: entries of ours whose process is gone.
  for entry in "$binfmt"/quorvel-i386-*; do
    [[ -e $entry ]] || continue
    pid=${entry##*-}
    if ! kill -0 "$pid" 2>/dev/null; then
      log "removing the binfmt_misc entry ${entry##*/} of an earlier run"
      echo -1 >"$entry" || true
    fi
  done

  # 32-bit x86 ELF executables and shared objects (e_type 2 or 3, e_machine 3), matched as Debian's
  # qemu packages match them on other machines. The newest entry is matched first, so this one serves
  # the run whatever else is registered; named after the run, whose end the clean-up above sees.
  local name=quorvel-i386-$owner
  local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  local mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  [[ -e $binfmt/$name ]] && echo -1 >"$binfmt/$name"
  said=$(printf ':%s:M::%s:%s:%s:F' "$name" "$magic" "$mask" "$qemu" 2>&1 >"$binfmt/register") ||
    cannot "binfmt_misc refused the entry: $said"
  log "registered $qemu for 32-bit x86 programs in binfmt_misc as $name"
  echo "$name"
  if ! said=$("$probe" --version 2>&1); then
    log "$probe does not start under $qemu:"
    printf '    %s\n' "$said" >&2
    remove "$name"
    exit 1
  fi
}

remove() {
  local name=$1
  [[ $name == quorvel-i386-* ]] || { log "not an entry of ours: $name"; exit 1; }
  if [[ -e $binfmt/$name ]]; then
    echo -1 >"$binfmt/$name"
    log "removed the binfmt_misc entry $name"
  fi
}

case ${1:-} in
  register) register "$2" "$3" "$4" ;;
  remove) remove "$2" ;;
  *)
    echo "usage: binfmt-i386.sh register QEMU PROBE PID | remove NAME" >&2
    exit 2
    ;;
esac
