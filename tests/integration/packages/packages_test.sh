#!/usr/bin/env bash
# Builds the Debian packages of this build tree with cpack into a scratch
# directory and checks them: contents, control data, maintainer scripts,
# lintian, the desktop entry and polkit action, the systemd units, and an
# install, run and purge in a scratch root (dpkg --root).
# Usage: packages_test.sh BUILD_DIR. Exits 77 (skipped) without root or the
# Debian tools. Removes everything it made.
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
has_file() { grep -qx "\./${2#/}" "$work/$1.list"; }
deb_of() { ls "$work"/out/"$1"_*.deb 2>/dev/null | head -n 1; }

packages=(veznet vezserver)
[ -x "$build/apps/vezdesk/vezdesk" ] && packages+=(vezdesk)

echo "== cpack"
(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log"
  exit 1
}

echo "== contents and control data"
for pkg in "${packages[@]}"; do
  deb="$(deb_of "$pkg")"
  check "$pkg package built" test -n "$deb"
  [ -n "$deb" ] || continue
  dpkg-deb --fsys-tarfile "$deb" | tar -t >"$work/$pkg.list"
  dpkg-deb -f "$deb" >"$work/$pkg.control"
  dpkg-deb -e "$deb" "$work/control-$pkg"
  check "$pkg: control names the package" grep -qx "Package: $pkg" "$work/$pkg.control"
  check "$pkg: depends on the C++ runtime (shlibdeps ran)" grep -q "^Depends:.*libstdc++6" "$work/$pkg.control"
  check "$pkg: man page" has_file "$pkg" "/usr/share/man/man1/$pkg.1.gz"
  # help2man runs in a UTF-8 locale: the Chinese help text must not become "?".
  check "$pkg: man page has no characters lost to '?'" \
    test -z "$(dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/man/man1/$pkg.1.gz" | zcat | grep '???')"
  check "$pkg: copyright" has_file "$pkg" "/usr/share/doc/$pkg/copyright"
  check "$pkg: changelog" has_file "$pkg" "/usr/share/doc/$pkg/changelog.gz"
done
for pkg in veznet vezserver; do
  for script in postinst prerm postrm; do
    file="$work/control-$pkg/$script"
    check "$pkg: $script present, executable, valid sh" test -x "$file" -a -s "$file"
    [ -f "$file" ] && check "$pkg: $script parses" sh -n "$file"
  done
  # Nothing may touch the running system while dpkg works in another root.
  check "$pkg: prerm acts only outside a scratch root" grep -q 'DPKG_ROOT' "$work/control-$pkg/prerm"
done
check "veznet: program in its state directory" has_file veznet /var/lib/veznet/veznet
check "veznet: /usr/bin/veznet" has_file veznet /usr/bin/veznet
check "veznet: veznet@.service" has_file veznet /lib/systemd/system/veznet@.service
for role in config router all; do
  check "vezserver: vezserver-$role.service" has_file vezserver "/lib/systemd/system/vezserver-$role.service"
done
if [[ " ${packages[*]} " == *" vezdesk "* ]]; then
  check "vezdesk: program beside veznet" has_file vezdesk /var/lib/veznet/vezdesk
  check "vezdesk: /usr/bin/vezdesk" has_file vezdesk /usr/bin/vezdesk
  check "vezdesk: desktop entry" has_file vezdesk /usr/share/applications/vezdesk.desktop
  check "vezdesk: icon" has_file vezdesk /usr/share/icons/hicolor/scalable/apps/vezdesk.svg
  check "vezdesk: polkit action" has_file vezdesk /usr/share/polkit-1/actions/vezline.veznet.policy
  check "vezdesk: depends on veznet" grep -q "^Depends:.*veznet" "$work/vezdesk.control"
  check "vezdesk: depends on WebKitGTK (loaded when the window opens)" \
    grep -q "^Depends:.*libwebkit2gtk-4.1-0" "$work/vezdesk.control"
fi

echo "== lintian"
debs=()
for pkg in "${packages[@]}"; do [ -n "$(deb_of "$pkg")" ] && debs+=("$(deb_of "$pkg")"); done
# One run for all packages; errors fail, warnings are shown.
check "lintian reports no errors" lintian --fail-on error --tag-display-limit 0 "${debs[@]}"

echo "== install into a scratch root"
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
install_ok() {
  dpkg --root="$root" --force-script-chrootless --force-depends --force-not-root -i "${debs[@]}" \
    >"$work/dpkg.log" 2>&1
}
check "dpkg --root installs ${packages[*]}" install_ok || cat "$work/dpkg.log"
check "dpkg lists them as installed" \
  test "$(dpkg --root="$root" -l "${packages[@]}" 2>/dev/null | grep -c '^ii')" = "${#packages[@]}"
check "installed veznet answers --help" grep -q "Usage:" <<<"$("$root/var/lib/veznet/veznet" --help 2>&1)"
check "installed vezserver answers --help" grep -q "usage: vezserver" <<<"$("$root/usr/bin/vezserver" --help 2>&1)"
if [ -e "$root/var/lib/veznet/vezdesk" ]; then
  check "installed vezdesk answers --help" grep -q "vezdesk" <<<"$("$root/var/lib/veznet/vezdesk" --help 2>&1)"
  policy="$root/usr/share/polkit-1/actions/vezline.veznet.policy"
  check "polkit action names the packaged veznet" \
    grep -q '<annotate key="org.freedesktop.policykit.exec.path">/var/lib/veznet/veznet</annotate>' "$policy"
  command -v xmllint >/dev/null && check "polkit action is well-formed XML" xmllint --noout --nonet "$policy"
  command -v desktop-file-validate >/dev/null &&
    check "desktop entry passes desktop-file-validate" \
      desktop-file-validate "$root/usr/share/applications/vezdesk.desktop"
fi
if command -v systemd-analyze >/dev/null && [ -d /lib/systemd/system ]; then
  # The units' own dependencies (targets, slices) come from this system.
  cp -n /lib/systemd/system/*.target /lib/systemd/system/*.slice "$root/lib/systemd/system/" 2>/dev/null
  for unit in veznet@home vezserver-config vezserver-router vezserver-all; do
    check "$unit.service passes systemd-analyze verify" \
      systemd-analyze verify --man=no --root="$root" "$unit.service"
  done
fi
mkdir -p "$root/var/lib/veznet/.veznet-cache" "$root/var/lib/veznet/log"
touch "$root/var/lib/veznet/.veznet-cache/identity.yaml" "$root/var/lib/veznet/log/home.log"
purge_ok() {
  dpkg --root="$root" --force-script-chrootless --force-not-root --purge "${packages[@]}" >"$work/purge.log" 2>&1
}
check "dpkg --purge removes the programs and the node's own files" purge_ok || cat "$work/purge.log"
check "nothing of veznet left" \
  test ! -e "$root/var/lib/veznet/veznet" -a ! -e "$root/var/lib/veznet/.veznet-cache" \
  -a ! -e "$root/var/lib/veznet/log" -a ! -e "$root/var/lib/veznet/vezdesk" -a ! -e "$root/usr/bin/veznet"
if [ "$failures" -ne 0 ]; then
  echo "FAILED: $failures checks"
  exit 1
fi
echo "PASS"
