# shellcheck shell=bash disable=SC2034 # the scripts that source this use what it sets
# The root file system the checks run wine in: Debian 13 "trixie" with wine 10, made by mmdebstrap from
# Debian's archive and kept in a cache of this machine's that every clone and worktree shares; and the
# mount namespace the checks run in, where wine sees that root with a /dev of its own. Sourced by wine.sh,
# never run.
#
# Debian 12's wine 8.0 never completes QSerialPort's wait for received bytes; wine 10 does (with the
# modem lines' stand-in, wine.sh), so the checks take wine from Debian 13 while the build stays on this
# machine's Debian.
wine_root_suite=trixie
# fonts-ipafont-gothic: the window's Japanese note.
wine_root_packages=(wine64 fonts-ipafont-gothic)
# Recommends too: the X, font and sound libraries wine loads at run time are only recommended.
wine_root_options=(--variant=apt --aptopt='APT::Install-Recommends "true"'
  --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/man/*'
  --dpkgopt='path-exclude=/usr/share/locale/*' --dpkgopt='path-include=/usr/share/locale/locale.alias')
wine_root_mirror=http://deb.debian.org/debian

# The cache: root's is the machine's, anyone else's their own. Each root file system is a folder named
# after what it is made of, so another suite or package list is made beside it and never mixed in.
if ((EUID == 0)); then
  wine_root_cache=/var/cache/velkast/wine-root
else
  wine_root_cache=${XDG_CACHE_HOME:-$HOME/.cache}/velkast/wine-root
fi
wine_root_key=$(printf '%s\n' "$wine_root_suite" "$wine_root_mirror" "${wine_root_packages[@]}" \
  "${wine_root_options[@]}" | sha256sum | cut -c1-16)
wine_root=$wine_root_cache/$wine_root_suite-$wine_root_key

# Makes the root file system unless the cache has it. Two runs at once (other worktrees, CI) take turns
# through a lock, and a root is made beside its place and renamed into it whole, so a root in the cache
# is always complete.
make_wine_root() {
  mkdir -p "$wine_root_cache"
  (
    flock 9
    [[ -d $wine_root ]] && exit
    # A partial root beside it is a run's that ended while making it: the lock is this run's now.
    rm -rf --one-file-system "$wine_root_cache"/.partial.*
    local partial start=$SECONDS
    partial=$(mktemp -d "$wine_root_cache/.partial.XXXXXX")
    trap 'rm -rf --one-file-system "$partial"' EXIT
    echo "making the root file system $wine_root (Debian $wine_root_suite: ${wine_root_packages[*]})"
    local make=(mmdebstrap --quiet "${wine_root_options[@]}" --keyring=/usr/share/keyrings/debian-archive-keyring.gpg
      --include="$(IFS=, && echo "${wine_root_packages[*]}")" "$wine_root_suite")
    if ((EUID == 0)); then
      # In a mount namespace of its own, so that what it mounts in the root ends with it, however it ends.
      unshare --mount --propagation private "${make[@]}" "$partial/root" "$wine_root_mirror" 2>"$partial/mmdebstrap.log"
    else
      # An ordinary user's root comes as a tarball, unpacked as theirs: in the user namespace where the
      # checks run they are root, and so owner of every file. Devices are never unpacked (/dev is mounted).
      mkdir "$partial/root"
      "${make[@]}" --mode=unshare - "$wine_root_mirror" 2>"$partial/mmdebstrap.log" |
        tar -x -C "$partial/root" --exclude='./dev/*'
    fi || { cat "$partial/mmdebstrap.log" >&2; exit 1; }
    mv -T "$partial/root" "$wine_root"
    echo "made in $((SECONDS - start)) s: $(du -sh "$wine_root" | cut -f1)"
  ) 9>"$wine_root_cache/lock"
}

# Runs the script given with its arguments again in a mount namespace of its own, unless this is that
# run: the mounts of mount_wine_root are then the run's alone and end with it. The root file system is
# made first when the cache lacks it. An ordinary user gets a user namespace in which they are root.
enter_wine_namespace() {
  [[ -z ${VELKAST_WINE_NAMESPACE:-} ]] || return 0
  make_wine_root
  local namespace=(unshare --mount --propagation private)
  ((EUID == 0)) || namespace=(unshare --user --map-root-user --mount --propagation private)
  VELKAST_WINE_NAMESPACE=$wine_root exec "${namespace[@]}" "$BASH" "$@"
}

# Mounts the root file system where wine runs at $1/root and exports it as VELKAST_WINE_ROOT for the
# wrappers beside this file (wine, wineserver). The cached root is only read: what wine writes there goes
# to a tmpfs at $1, which also keeps the folder from every removal of what holds it. /dev is its own,
# with no serial port (wine would map /dev/ttyS0 to COM1 and open it); the pseudo-terminals are this
# machine's, as are /tmp, the repository and the folders named after $1, each at its own path.
mount_wine_root() {
  local mounts=$1 view=$1/root dir node
  shift
  mkdir -p "$mounts"
  mount -t tmpfs -o mode=0755 velkast-wine "$mounts"
  mkdir "$mounts/changes" "$mounts/overlay" "$view"
  mount -t overlay -o "lowerdir=$VELKAST_WINE_NAMESPACE,upperdir=$mounts/changes,workdir=$mounts/overlay" \
    velkast-wine "$view"
  mount -t tmpfs -o mode=0755 velkast-dev "$view/dev"
  for node in null zero full random urandom tty; do
    touch "$view/dev/$node"
    mount --bind "/dev/$node" "$view/dev/$node"
  done
  mkdir "$view/dev/pts" "$view/dev/shm"
  mount --bind /dev/pts "$view/dev/pts"
  mount -t tmpfs -o mode=1777 velkast-shm "$view/dev/shm"
  ln -s pts/ptmx "$view/dev/ptmx"
  ln -s /proc/self/fd "$view/dev/fd"
  ln -s /proc/self/fd/0 "$view/dev/stdin"
  ln -s /proc/self/fd/1 "$view/dev/stdout"
  ln -s /proc/self/fd/2 "$view/dev/stderr"
  mount --rbind /proc "$view/proc"
  mount --rbind /sys "$view/sys"
  for dir in /tmp "$@"; do
    mkdir -p "$view$dir"
    mount --bind "$dir" "$view$dir"
  done
  export VELKAST_WINE_ROOT=$view
}
# Ends what mount_wine_root mounted at $1 as a whole, even while something there is still open.
unmount_wine_root() { umount --lazy "$1" 2>/dev/null || true; }
