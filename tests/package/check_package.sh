#!/usr/bin/env bash
# check_package.sh CPACK BUILD_DIR VERSION INVOICE EXPECTED_LISTING
# Builds the .deb from BUILD_DIR with CPACK, checks its control fields and layout, unpacks it with
# dpkg -x and runs the installed /usr/bin/einvoice-check link on INVOICE: status 0 and,
# after the banner, exactly the listing in EXPECTED_LISTING.
set -euo pipefail
cpack=$1 build=$2 version=$3 invoice=$4 expected=$5
work=$(mktemp -d "${TMPDIR:-/tmp}/eick-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" > "$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log" >&2; fail "cpack"; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, got: ${debs[*]}"
deb=${debs[0]}

[ "$(dpkg-deb -f "$deb" Package)" = einvoice-check ] || fail "Package: $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version: $(dpkg-deb -f "$deb" Version), want $version"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no Maintainer"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libxml2 libicu libgmp libstdc++6; do
  [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library: $depends"
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
link="$root/usr/bin/einvoice-check"
[ -L "$link" ] || fail "/usr/bin/einvoice-check is not a symlink"
target=$(readlink "$link")
[[ "$target" != /* ]] || fail "the link is absolute: $target"
[ "$(readlink -f "$link")" = "$(readlink -f "$root/usr/libexec/einvoice-check/einvoice-check")" ] \
  || fail "the link points at $target"
for file in usr/libexec/einvoice-check/einvoice-check \
            usr/libexec/einvoice-check/EN16931-CII-validation.xslt \
            usr/libexec/einvoice-check/EN16931-UBL-validation.xslt \
            usr/share/man/man1/einvoice-check.1.gz \
            usr/share/doc/einvoice-check/README.md; do
  [ -f "$root/$file" ] || fail "/$file missing from the package"
done

# Started by the link's path: the stylesheets are found beside the real executable.
set +e
"$link" ubl "$invoice" > "$work/out.txt" 2> "$work/err.txt"
status=$?
set -e
[ "$status" -eq 0 ] || { cat "$work/out.txt" "$work/err.txt" >&2; fail "status $status"; }
tail -n +2 "$work/out.txt" | cmp -s - "$expected" \
  || { diff <(tail -n +2 "$work/out.txt") "$expected" >&2; fail "listing differs from $expected"; }
[ ! -s "$work/err.txt" ] || { cat "$work/err.txt" >&2; fail "standard error not empty"; }
echo "ok: $(basename "$deb"), $(stat -c %s "$deb") bytes"
