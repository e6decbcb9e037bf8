#!/usr/bin/env bash
# Builds the packages of this build tree with cpack into a scratch directory
# and checks them. Usage: packages_test.sh BUILD_DIR. Exits 77 (skipped)
# without root or the Debian tools. Removes everything it made.
set -u
build="$1"
for tool in cpack dpkg-deb dpkg lintian help2man; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is missing (scripts/install-deps installs it)"
    exit 77
  fi
done
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: needs root (dpkg --root keeps file owners)"
  exit 77
fi
work="$(mktemp -d /tmp/vez-packages.XXXXXX)"
trap 'rm -rf "$work"' EXIT
failures=0
check() {
  local what="$1"
  shift
  if "$@"; then echo "   ok    $what"; else echo "   FAIL  $what"; failures=$((failures + 1)); fi
}
has_file() { grep -q " \./${2#/}\$" "$work/$1.list"; }

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
for pkg in veznet vezserver; do
  deb="$(ls "$work"/out/${pkg}_*.deb 2>/dev/null | head -n 1)"
  check "$pkg package built" test -n "$deb"
  [ -n "$deb" ] || continue
  dpkg-deb -c "$deb" | awk '{ $1=$2=$3=$4=$5=""; print }' | sed 's/^ *\(.*\)$/ \1/' >"$work/$pkg.list"
  dpkg-deb -I "$deb" >"$work/$pkg.info"
  check "$pkg: control names the package" grep -q "^ Package: $pkg$" "$work/$pkg.info"
  check "$pkg: depends on the C++ runtime (shlibdeps ran)" grep -q "^ Depends:.*libstdc++6" "$work/$pkg.info"
  for script in postinst prerm postrm; do
    check "$pkg: $script present" grep -q " $script\$" <<<"$(dpkg-deb -I "$deb" | grep -E '^ +[0-9]+ bytes')"
  done
  check "$pkg: man page" has_file "$pkg" "/usr/share/man/man1/$pkg.1.gz"
  check "$pkg: copyright" has_file "$pkg" "/usr/share/doc/$pkg/copyright"
  check "$pkg: lintian reports no errors" lintian --fail-on error "$deb"
done
check "veznet: program in its state directory" has_file veznet /var/lib/veznet/veznet
check "veznet: /usr/bin/veznet" has_file veznet /usr/bin/veznet
check "veznet: veznet@.service" has_file veznet /lib/systemd/system/veznet@.service
for role in config router all; do
  check "vezserver: vezserver-$role.service" has_file vezserver "/lib/systemd/system/vezserver-$role.service"
done

# Install both into a scratch root, run the installed programs, purge.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
install_ok() {
  dpkg --root="$root" --force-script-chrootless --force-depends --force-not-root -i "$work"/out/veznet_*.deb \
    "$work"/out/vezserver_*.deb >"$work/dpkg.log" 2>&1
}
check "dpkg --root installs both packages" install_ok || cat "$work/dpkg.log"
check "installed veznet answers --help" grep -q "Usage:" <<<"$("$root/var/lib/veznet/veznet" --help 2>&1)"
check "installed vezserver answers --help" grep -q "usage: vezserver" <<<"$("$root/usr/bin/vezserver" --help 2>&1)"
if command -v systemd-analyze >/dev/null; then
  for unit in veznet@home vezserver-config vezserver-router vezserver-all; do
    check "$unit.service passes systemd-analyze verify" \
      systemd-analyze verify --man=no --root="$root" "$root/lib/systemd/system/${unit%@*}${unit#*@}.service"
  done
fi
check "dpkg lists both as installed" test "$(dpkg --root="$root" -l veznet vezserver 2>/dev/null | grep -c '^ii')" = 2
mkdir -p "$root/var/lib/veznet/.veznet-cache" && touch "$root/var/lib/veznet/.veznet-cache/identity.yaml"
check "dpkg --purge removes the programs and the node's own files" \
  dpkg --root="$root" --force-script-chrootless --force-not-root --purge veznet vezserver >"$work/purge.log" 2>&1
check "nothing of veznet left" test ! -e "$root/var/lib/veznet/veznet" -a ! -e "$root/var/lib/veznet/.veznet-cache"
if [ "$failures" -ne 0 ]; then
  echo "FAILED: $failures checks"
  exit 1
fi
echo "PASS"
