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
    local partial start=$SECONDS
    partial=$(mktemp -d "$wine_root_cache/.partial.XXXXXX")
    trap 'rm -rf --one-file-system "$partial"' EXIT
    echo "making the root file system $wine_root (Debian $wine_root_suite: ${wine_root_packages[*]})"
    local mode=()
    ((EUID == 0)) || mode=(--mode=unshare)
    include=$(IFS=, && echo "${wine_root_packages[*]}")
    mmdebstrap --quiet "${mode[@]}" "${wine_root_options[@]}" --include="$include" \
      --keyring=/usr/share/keyrings/debian-archive-keyring.gpg \
      "$wine_root_suite" "$partial/root" "$wine_root_mirror" >"$partial/mmdebstrap.log" 2>&1 ||
      { cat "$partial/mmdebstrap.log" >&2; exit 1; }
    mv -T "$partial/root" "$wine_root"
    echo "made in $((SECONDS - start)) s: $(du -sh "$wine_root" | cut -f1)"
  ) 9>"$wine_root_cache/lock"
}
