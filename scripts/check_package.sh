#!/usr/bin/env bash
# Builds the Debian package from a build tree (argument; default build/) and checks it: control
# fields and dependencies, the file layout, the launcher, the desktop entry and icons, the
# copyright, changelog, JSON formats, manual page (also as the C locale shows it) and AppStream
# metadata, the systemd user units of the weekly clean (systemd-analyze verify), the bash, zsh and
# fish completions (their syntax, and what bash offers), a clean lintian run (no error, no
# warning), that installing and purging it leaves nothing behind, that --help, --version and the
# command line answer without a display, and that the unpacked program starts headless.
# Exit status: 0 all checks passed, 1 a check failed, 77 a needed tool is missing (skip).
# KELVANE_PACKAGE_NO_BUILD=1 packages the tree as it is (the test run does this) instead of
# building the installed targets first.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" 2>/dev/null && pwd) || { echo "no build tree at ${1:-$here/build}: build first" >&2; exit 1; }

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
note() { echo "note: $*" >&2; }
skip() { echo "SKIP: $*" >&2; exit 77; }

for tool in cpack dpkg-deb dpkg-shlibdeps file lintian appstreamcli systemd-analyze; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/deps.sh installs it)"
done
[ -f "$build/CPackConfig.cmake" ] || { echo "$build has no CPackConfig.cmake: configure it first" >&2; exit 1; }

if [ "${KELVANE_PACKAGE_NO_BUILD:-0}" != 1 ]; then
  targets=(kelvane kelvane_completions)
  cmake --build "$build" --target help | grep kelvane_icon_png >/dev/null && targets+=(kelvane_icon_png)
  cmake --build "$build" --target "${targets[@]}" -j "$(nproc)" >/dev/null
fi

work=$(mktemp -d)
smoke_pid=
cleanup() {
  if [ -n "$smoke_pid" ]; then kill "$smoke_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# Nothing below may touch the real home.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share \
       XDG_CACHE_HOME=$work/home/.cache
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"

# --- Build the package -----------------------------------------------------------------------
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
deb=$build/kelvane_${version}-1_${arch}.deb
rm -f "$deb"
if ! (cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1); then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack could not build the package" >&2
  exit 1
fi
[ -f "$deb" ] || { cat "$work/cpack.log" >&2; echo "FAIL: cpack made no $deb" >&2; exit 1; }
echo "package: $deb"

# --- Control fields ---------------------------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = kelvane ] || fail "Package is '$(field Package)', not kelvane"
[ "$(field Version)" = "${version}-1" ] || fail "Version is '$(field Version)', not ${version}-1"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)', not $arch"
[ "$(field Section)" = utils ] || fail "Section is '$(field Section)', not utils"
[ "$(field Maintainer)" = "Kelvane developers <dev@quorvel.example>" ] || fail "Maintainer is '$(field Maintainer)'"
[ -n "$(field Description)" ] || fail "the package has no description"

depends=$(field Depends)
echo "Depends: $depends"
# Package names of the Depends field, one a line, without versions or alternatives.
dep_names=$(tr ',|' '\n\n' <<<"$depends" | sed -e 's/(.*)//' -e 's/:.*//' -e 's/[[:space:]]//g' | sed '/^$/d' | sort -u)
has_dep() { grep -qx "$1" <<<"$dep_names"; }
# Duplicates are legal but sloppy: each package once.
dups=$(tr ',' '\n' <<<"$depends" | sed -e 's/(.*)//' -e 's/[[:space:]]//g' | sed '/^$/d' | sort | uniq -d)
[ -z "$dups" ] || fail "Depends names these more than once: $dups"

dpkg-deb -x "$deb" "$work/root"
root=$work/root
program=$root/usr/lib/kelvane/kelvane

# The window program needs the Qt libraries, the X platform plugin, the fonts its layout is
# measured for, the opener for help and addresses, and the C and C++ runtimes.
needed=(libqt6core6 libqt6gui6 libqt6widgets6 libqt6svg6 qt6-qpa-plugins fonts-liberation xdg-utils libc6 libstdc++6)
for p in "${needed[@]}"; do
  has_dep "$p" || fail "Depends lacks $p"
done
# No maintainer scripts: the package puts files in place and nothing else.
controls=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | sed '/^$/d' | sort | tr '\n' ' ')
for script in preinst postinst prerm postrm config; do
  [[ " $controls " == *" $script "* ]] && fail "the package has a $script script"
done

# --- Layout -----------------------------------------------------------------------------------
outside=$(cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[ -z "$outside" ] || fail "the package installs outside /usr: $outside"
[ -x "$program" ] || fail "usr/lib/kelvane/kelvane is missing or not executable"
[ -x "$program" ] && { file -b "$program" | grep -q '^ELF' || fail "usr/lib/kelvane/kelvane is not an ELF program"; }
[ -x "$program" ] && { file -b "$program" | grep -q 'not stripped' && fail "usr/lib/kelvane/kelvane is not stripped"; }
if [ -f "$root/usr/lib/kelvane/help.html" ]; then
  cmp -s "$root/usr/lib/kelvane/help.html" "$here/src/app/help.html" || fail "usr/lib/kelvane/help.html differs from src/app/help.html"
else
  fail "usr/lib/kelvane/help.html is missing"
fi
launcher=$root/usr/bin/kelvane
if [ -x "$launcher" ] && [ ! -L "$launcher" ]; then
  sh -n "$launcher" || fail "usr/bin/kelvane is not a valid sh script"
  # The launcher must start the program in lib/kelvane beside its own bin folder, passing the
  # arguments unchanged, also when called through a link from elsewhere.
  fake=$work/fake
  mkdir -p "$fake/usr/bin" "$fake/usr/lib/kelvane" "$fake/elsewhere"
  cp "$launcher" "$fake/usr/bin/kelvane"
  printf '#!/bin/sh\nprintf "%%s\\n" "$0" "$@"\n' >"$fake/usr/lib/kelvane/kelvane"
  chmod +x "$fake/usr/lib/kelvane/kelvane"
  ln -s "$fake/usr/bin/kelvane" "$fake/elsewhere/kelvane"
  want=$(printf '%s\n' "$fake/usr/lib/kelvane/kelvane" "a b" "" "-x")
  for via in "$fake/usr/bin/kelvane" "$fake/elsewhere/kelvane"; do
    got=$("$via" "a b" "" "-x" 2>&1) || true
    got_prog=$(head -n1 <<<"$got")
    [ "$(readlink -f "$got_prog")" = "$fake/usr/lib/kelvane/kelvane" ] && [ "$(tail -n +2 <<<"$got")" = "$(tail -n +2 <<<"$want")" ] \
      || fail "the launcher called as $via ran: $(tr '\n' ' ' <<<"$got")"
  done
else
  fail "usr/bin/kelvane is missing, not executable or a link"
fi

desktop=$root/usr/share/applications/kelvane.desktop
if [ -f "$desktop" ]; then
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "kelvane.desktop does not validate"
  else
    note "desktop-file-validate is not installed (package desktop-file-utils): the entry is checked by hand only"
  fi
  entry() { sed -n "s/^$1=//p" "$desktop" | head -n1; }
  [ "$(entry Type)" = Application ] || fail "desktop entry: Type is not Application"
  [ "$(entry Name)" = Kelvane ] || fail "desktop entry: Name is not Kelvane"
  [ "$(entry Terminal)" = false ] || fail "desktop entry: Terminal is not false"
  [ "$(entry Icon)" = kelvane ] || fail "desktop entry: Icon is not kelvane"
  exec_prog=$(entry Exec | awk '{ print $1 }')
  [ -x "$root/usr/bin/$exec_prog" ] || fail "desktop entry: Exec '$exec_prog' is not a program the package puts in /usr/bin"
  [ -n "$(entry 'Comment\[ru\]')" ] || fail "desktop entry: no Russian comment"
else
  fail "usr/share/applications/kelvane.desktop is missing"
fi

icons=$root/usr/share/icons/hicolor
if [ -f "$here/packaging/kelvane.svg" ]; then
  cmp -s "$icons/scalable/apps/kelvane.svg" "$here/packaging/kelvane.svg" || fail "the scalable icon is missing or differs from packaging/kelvane.svg"
  file -b "$icons/48x48/apps/kelvane.png" 2>/dev/null | grep -q 'PNG image data, 48 x 48' || fail "the 48x48 PNG icon is missing or of the wrong size"
else
  note "packaging/kelvane.svg is not drawn yet: no icon to check"
fi

# --- Copyright, changelog, manual page, AppStream metadata -------------------------------------
# A file compressed as Debian wants it: gzip at maximum compression, no name, no time stamp.
debian_gzip() {
  local header
  header=$(od -An -tx1 -N10 "$1" | tr -d ' \n')
  # Bytes: 1f 8b magic, 08 deflate, flags 00 (no name), time stamp 00000000, 02 maximum compression.
  [ "${header:0:16}" = 1f8b080000000000 ] && [ "${header:16:2}" = 02 ]
}
doc=$root/usr/share/doc/kelvane
copyright=$doc/copyright
if [ -f "$copyright" ]; then
  cmp -s "$copyright" "$here/packaging/copyright" || fail "usr/share/doc/kelvane/copyright differs from packaging/copyright"
  [ "$(head -n1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] \
    || fail "the copyright file is not in the machine-readable format"
  grep -qx 'Files: \*' "$copyright" || fail "the copyright file has no 'Files: *' paragraph"
  grep -qx 'License: Expat' "$copyright" || fail "the copyright file does not name the Expat licence"
else
  fail "usr/share/doc/kelvane/copyright is missing"
fi
changelog=$doc/changelog.Debian.gz
if [ -f "$changelog" ]; then
  debian_gzip "$changelog" || fail "changelog.Debian.gz is not compressed with gzip -9n"
  top=$(zcat "$changelog" | head -n1)
  [[ "$top" == "kelvane (${version}-1) "* ]] || fail "the changelog's latest entry is '$top', not version ${version}-1"
else
  fail "usr/share/doc/kelvane/changelog.Debian.gz is missing"
fi
json_doc=$doc/json.md.gz
if [ -f "$json_doc" ]; then
  debian_gzip "$json_doc" || fail "json.md.gz is not compressed with gzip -9n"
  zcat "$json_doc" | cmp -s - "$here/docs/json.md" || fail "json.md.gz differs from docs/json.md"
else
  fail "usr/share/doc/kelvane/json.md.gz is missing (the manual page points to it)"
fi

manpage=$root/usr/share/man/man1/kelvane.1.gz
if [ -f "$manpage" ]; then
  debian_gzip "$manpage" || fail "kelvane.1.gz is not compressed with gzip -9n"
  zcat "$manpage" | cmp -s - "$here/packaging/kelvane.1" || fail "kelvane.1.gz differs from packaging/kelvane.1"
  # groff reads the page without a preconverter and without a single warning, as man shows it in
  # the C locale (ASCII) and in a UTF-8 one.
  if command -v groff >/dev/null && command -v lexgrog >/dev/null; then
    for device in ascii utf8; do
      locale=C
      [ "$device" = utf8 ] && locale=C.UTF-8
      warnings=$(zcat "$manpage" | LC_ALL=$locale groff -man -T"$device" -ww -z 2>&1)
      [ -z "$warnings" ] || fail "groff warns about the manual page in the $locale locale: $warnings"
      zcat "$manpage" | LC_ALL=$locale groff -man -T"$device" -P-cbou 2>/dev/null >"$work/man.$device"
    done
    lexgrog "$manpage" >/dev/null || fail "the manual page has no NAME line that whatis can read"
    # The window's labels are Russian: each stands in parentheses beside its English name, and
    # only where the output can show Cyrillic. So in the C locale no word vanishes: both
    # renderings hold the same English words in the same order (a bullet is 'o' in ASCII), the
    # ASCII one nothing but printable ASCII and no brackets left empty, and the UTF-8 one no
    # Cyrillic outside parentheses.
    man_words() { sed -e 's/•/o/g' -e 's/·/o/g' "$1" | grep -o '[A-Za-z0-9]\+'; }
    if ! diff <(man_words "$work/man.ascii") <(man_words "$work/man.utf8") >"$work/man-words.diff"; then
      fail "the manual page loses or changes words in the C locale: $(head -n 20 "$work/man-words.diff")"
    fi
    garbled=$(LC_ALL=C grep -n -e '[^[:print:]]' -e '( *)' -e '\[ *\]' "$work/man.ascii" || true)
    [ -z "$garbled" ] || fail "the manual page in the C locale has garbled lines: $garbled"
    bare=$(sed 's/([^()]*)//g' "$work/man.utf8" | LC_ALL=C.UTF-8 grep -nP '[\x{0400}-\x{04FF}]' || true)
    [ -z "$bare" ] || fail "the manual page has Cyrillic without an English name beside it: $bare"
  else
    note "groff or lexgrog is not installed (package man-db): the manual page is checked by lintian only"
  fi
  for section in NAME SYNOPSIS DESCRIPTION COMMANDS PLACES 'KEPT FILES' OUTPUT OPTIONS CONFIGURATION \
                 'SCHEDULED CLEAN' 'EXIT STATUS' ENVIRONMENT FILES; do
    zcat "$manpage" | grep -qx "\.SH $section" || fail "the manual page has no $section section"
  done
  zcat "$manpage" | grep -qF 'systemctl \-\-user enable \-\-now kelvane\-clean.timer' \
    || fail "the manual page does not say how to enable the weekly clean"

  for variable in KELVANE_PREFIX KELVANE_DRIVES; do
    zcat "$manpage" | grep -q "^\.B $variable\$" || fail "the manual page does not describe $variable"
  done
else
  fail "usr/share/man/man1/kelvane.1.gz is missing"
fi

metainfo=$root/usr/share/metainfo/example.quorvel.Kelvane.metainfo.xml
if [ -f "$metainfo" ]; then
  appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 \
    || { cat "$work/appstream.log" >&2; fail "the AppStream metadata does not validate"; }
  # The whole tree too: the entry together with the desktop entry and icon it names.
  appstreamcli validate-tree --no-net "$root" >"$work/appstream-tree.log" 2>&1 \
    || { cat "$work/appstream-tree.log" >&2; fail "the AppStream metadata does not validate with the package's files"; }
  grep -q '<id>example.quorvel.Kelvane</id>' "$metainfo" || fail "the AppStream id does not match the file name"
  launchable=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$metainfo")
  [ -n "$launchable" ] && [ -f "$root/usr/share/applications/$launchable" ] \
    || fail "the AppStream launchable '$launchable' is not a desktop entry of the package"
  grep -q '<release version="'"$version"'"' "$metainfo" || fail "the AppStream metadata lists no release $version"
  grep -q '<content_rating type="oars-' "$metainfo" || fail "the AppStream metadata has no content rating"
  grep -q '<screenshot type="default">' "$metainfo" || fail "the AppStream metadata has no screenshot"
  grep -q '<p xml:lang="ru">' "$metainfo" || fail "the AppStream description has no Russian text"
else
  fail "usr/share/metainfo/example.quorvel.Kelvane.metainfo.xml is missing"
fi

# --- The weekly clean: systemd user units ------------------------------------------------------
units=$root/usr/lib/systemd/user
for unit in kelvane-clean.service kelvane-clean.timer; do
  if [ -f "$units/$unit" ]; then
    cmp -s "$units/$unit" "$here/packaging/$unit" || fail "usr/lib/systemd/user/$unit differs from packaging/$unit"
  else
    fail "usr/lib/systemd/user/$unit is missing"
  fi
done
if [ -f "$units/kelvane-clean.service" ] && [ -f "$units/kelvane-clean.timer" ]; then
  grep -qx 'ExecStart=/usr/bin/kelvane clean --older-than 7d --notify' "$units/kelvane-clean.service" \
    || fail "kelvane-clean.service does not run 'kelvane clean --older-than 7d --notify'"
  grep -qx 'OnCalendar=weekly' "$units/kelvane-clean.timer" || fail "kelvane-clean.timer is not weekly"
  grep -qx 'WantedBy=timers.target' "$units/kelvane-clean.timer" || fail "kelvane-clean.timer is not wanted by timers.target"
  # systemd-analyze checks that the program exists (here the package's own launcher) and that the
  # manual page the units name is there (the package's).
  verify=$work/units
  mkdir -p "$verify" "$work/runtime"
  chmod 700 "$work/runtime"
  sed "s|^ExecStart=/usr/bin/kelvane|ExecStart=$root/usr/bin/kelvane|" "$units/kelvane-clean.service" >"$verify/kelvane-clean.service"
  cp "$units/kelvane-clean.timer" "$verify/"
  if ! XDG_RUNTIME_DIR=$work/runtime MANPATH=$root/usr/share/man \
       systemd-analyze verify --user "$verify/kelvane-clean.service" "$verify/kelvane-clean.timer" >"$work/verify.log" 2>&1; then
    cat "$work/verify.log" >&2
    fail "systemd-analyze verify finds fault with the units"
  elif [ -s "$work/verify.log" ]; then
    cat "$work/verify.log" >&2
    fail "systemd-analyze verify warns about the units"
  else
    echo "systemd-analyze verify: both units pass"
  fi
  # The service's exposure as systemd rates it (0 safe to 10 unsafe): at most 3.
  if ! systemd-analyze security --offline=true "$verify/kelvane-clean.service" >"$work/security.log" 2>&1; then
    cat "$work/security.log" >&2
    fail "systemd-analyze security cannot rate kelvane-clean.service"
  else
    exposure=$(sed -n 's/.*Overall exposure level for kelvane-clean.service: \([0-9.]*\).*/\1/p' "$work/security.log")
    if [ -z "$exposure" ] || ! awk -v e="$exposure" 'BEGIN { exit !(e <= 3.0) }'; then
      grep '✗' "$work/security.log" >&2 || true
      fail "systemd-analyze security rates kelvane-clean.service ${exposure:-?}, above 3"
    else
      echo "systemd-analyze security: kelvane-clean.service rated $exposure"
    fi
  fi
fi

# --- Shell completions --------------------------------------------------------------------------
# Written at build time from the option table (tests/cli/option_table_test.cpp holds them to it);
# here: the package carries those files where each shell looks, each shell reads its own, and bash
# offers what a user would type.
completions=$build/completions
for shell_file in bash-completion/completions/kelvane:kelvane.bash zsh/vendor-completions/_kelvane:_kelvane \
                  fish/vendor_completions.d/kelvane.fish:kelvane.fish; do
  installed=$root/usr/share/${shell_file%%:*}
  if [ -f "$installed" ]; then
    cmp -s "$installed" "$completions/${shell_file#*:}" || fail "usr/share/${shell_file%%:*} differs from the build's $completions/${shell_file#*:}"
  else
    fail "usr/share/${shell_file%%:*} is missing"
  fi
done
bash_completion=$root/usr/share/bash-completion/completions/kelvane
zsh_completion=$root/usr/share/zsh/vendor-completions/_kelvane
fish_completion=$root/usr/share/fish/vendor_completions.d/kelvane.fish
[ -f "$bash_completion" ] && { bash -n "$bash_completion" || fail "the bash completion is not valid bash"; }
if command -v zsh >/dev/null; then
  [ -f "$zsh_completion" ] && { zsh -n "$zsh_completion" || fail "the zsh completion is not valid zsh"; }
else
  note "zsh is not installed: its completion is not checked here (scripts/deps.sh installs it)"
fi
if command -v fish >/dev/null; then
  if [ -f "$fish_completion" ]; then
    fish -n "$fish_completion" || fail "the fish completion is not valid fish"
    got=$(HOME=$work/home fish --no-config -c 'source $argv[1]; complete -C "kelvane clean --mask "' "$fish_completion" | cut -f1 | tr '\n' ' ')
    [[ " $got" == *" ??~ "* && " $got" == *" ~~* "* ]] || fail "fish offers after 'kelvane clean --mask ': $got"
  fi
else
  note "fish is not installed: its completion is not checked here (scripts/deps.sh installs it)"
fi
if [ -f "$bash_completion" ] && [ -f /usr/share/bash-completion/bash_completion ]; then
  # What the completion offers at the end of a line, as bash asks it: the line, then the words
  # bash splits it into (at blanks, and around '=').
  offers() {
    local line=$1
    shift
    bash -c 'source /usr/share/bash-completion/bash_completion; source "$1"; COMP_LINE=$2; shift 2
             COMP_WORDS=("$@"); COMP_CWORD=$(( $# - 1 )); COMP_POINT=${#COMP_LINE}
             _kelvane kelvane "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}" 2>/dev/null
             printf "%s\n" "${COMPREPLY[@]}"' bash "$bash_completion" "$line" "$@" | sort | tr '\n' ' '
  }
  [ "$(offers 'kelvane cl' kelvane cl)" = "clean " ] || fail "completion of 'kelvane cl' gave: $(offers 'kelvane cl' kelvane cl)"
  [[ " $(offers 'kelvane clean --' kelvane clean --) " == *" --plan= "* ]] \
    || fail "completion of 'kelvane clean --' gave: $(offers 'kelvane clean --' kelvane clean --)"
  [ "$(offers 'kelvane clean --age-by=st' kelvane clean --age-by = st)" = "status-change " ] \
    || fail "completion of 'kelvane clean --age-by=st' gave: $(offers 'kelvane clean --age-by=st' kelvane clean --age-by = st)"
  # The file types hold wildcard characters: they are offered quoted, and reach the program as
  # they are even where files match them.
  [ "$(offers 'kelvane clean --mask ?' kelvane clean --mask '?')" = '\?\?~ ' ] \
    || fail "completion of 'kelvane clean --mask ?' gave: $(offers 'kelvane clean --mask ?' kelvane clean --mask '?')"
  [ "$(offers 'kelvane clean --mask=?' kelvane clean --mask = '?')" = '\?\?~ ' ] \
    || fail "completion of 'kelvane clean --mask=?' gave: $(offers 'kelvane clean --mask=?' kelvane clean --mask = '?')"
  [ "$(offers 'kelvane list --mask bak,?' kelvane list --mask 'bak,?')" = 'bak,\?\?~ ' ] \
    || fail "completion of a second file type gave: $(offers 'kelvane list --mask bak,?' kelvane list --mask 'bak,?')"
  mkdir -p "$work/globs"
  : >"$work/globs/abc~"
  : >"$work/globs/~~x"
  completed="$(offers 'kelvane clean --mask ?' kelvane clean --mask '?') $(offers 'kelvane clean --mask ~' kelvane clean --mask '~')"
  taken=$(cd "$work/globs" && eval "printf '%s ' $completed")
  [ "$taken" = '??~ ~~* ' ] || fail "the completed file types '$completed' reach the program as '$taken'"
else
  note "bash-completion is not installed: the bash completion is checked for its syntax only"
fi

# --- Debian's own checks ------------------------------------------------------------------------
# No error and no warning; the tags the package raises on purpose are overridden, each with its
# reason, in packaging/lintian-overrides.
lintian_rc=0
lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 || lintian_rc=$?
grep -v 'running with root privileges' "$work/lintian.log" >&2 || true
if [ "$lintian_rc" != 0 ] || grep -q '^[EW]: ' "$work/lintian.log"; then
  fail "lintian reports errors or warnings (status $lintian_rc)"
else
  echo "lintian: no errors, no warnings"
fi

# --- Install and purge leave nothing behind ----------------------------------------------------
if [ "$(id -u)" = 0 ]; then
  inst=$work/dpkg-root
  mkdir -p "$inst/var/lib/dpkg/info" "$inst/var/lib/dpkg/updates"
  : >"$inst/var/lib/dpkg/status"
  # A private dpkg root: its database knows no other package, hence --force-depends.
  if dpkg --root="$inst" --force-depends --force-script-chrootless -i "$deb" >"$work/dpkg.log" 2>&1 &&
     dpkg --root="$inst" --force-script-chrootless -P kelvane >>"$work/dpkg.log" 2>&1; then
    left=$(cd "$inst" && find . -mindepth 1 ! -path './var' ! -path './var/lib' ! -path './var/lib/dpkg' ! -path './var/lib/dpkg/*')
    [ -z "$left" ] || fail "purging the package left: $left"
  else
    cat "$work/dpkg.log" >&2
    fail "the package does not install and purge cleanly"
  fi
else
  note "not root: the install and purge check is skipped"
fi

# --- --help and --version answer on the terminal -------------------------------------------------
if [ -x "$launcher" ]; then
  # No display and no platform chosen: starting the window here would fail.
  headless=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 10 "$launcher")
  # The GNU form: the program, the package and the version, then the copyright, the licence and
  # the lack of warranty.
  rc=0
  got=$("${headless[@]}" --version 2>"$work/version.err") || rc=$?
  want="kelvane (Kelvane) $version"
  [ "$rc" = 0 ] && [ "$(head -n1 <<<"$got")" = "$want" ] && grep -q '^Copyright (C) ' <<<"$got" \
    && grep -q '^There is NO WARRANTY' <<<"$got" && [ ! -s "$work/version.err" ] \
    || fail "kelvane --version gave status $rc and '$got' $(cat "$work/version.err"), not '$want' in the GNU form"
  rc=0
  got=$("${headless[@]}" --help 2>"$work/help.err") || rc=$?
  [ "$rc" = 0 ] && [[ "$got" == "Usage: kelvane "* ]] && [[ "$got" == *KELVANE_PREFIX* ]] \
    && [[ "$got" == *KELVANE_DRIVES* ]] && [ ! -s "$work/help.err" ] \
    || fail "kelvane --help gave status $rc: $got $(cat "$work/help.err")"
  # Without a display and without a command: one line naming the commands, status 1, no core.
  rc=0
  "${headless[@]}" >"$work/nodisplay.out" 2>"$work/nodisplay.err" || rc=$?
  [ "$rc" = 1 ] && [ ! -s "$work/nodisplay.out" ] && [ "$(wc -l <"$work/nodisplay.err")" = 1 ] \
    && grep -q 'kelvane list' "$work/nodisplay.err" \
    || fail "kelvane without a display gave status $rc: $(cat "$work/nodisplay.err")"
  rc=0
  "${headless[@]}" --bogus >/dev/null 2>"$work/bogus.err" || rc=$?
  [ "$rc" = 2 ] && grep -q "unknown option '--bogus'" "$work/bogus.err" \
    || fail "kelvane --bogus gave status $rc: $(cat "$work/bogus.err")"
  # The command line lists a drive of its own, reads no settings it was not given, writes none.
  mkdir -p "$work/cli-drive/sub" "$work/cli-prefix"
  : >"$work/cli-drive/sub/left.tmp"
  rc=0
  got=$(KELVANE_PREFIX="$work/cli-prefix" KELVANE_DRIVES="C=$work/cli-drive" "${headless[@]}" list --drive C: --mask tmp -0 \
          2>"$work/list.err" | tr '\0' '\n') || rc=$?
  [ "$rc" = 0 ] && [ "$got" = "$work/cli-drive/sub/left.tmp" ] && [ -z "$(ls -A "$work/cli-prefix")" ] \
    || fail "kelvane list gave status $rc and '$got': $(cat "$work/list.err")"
fi

# --- The unpacked program starts ----------------------------------------------------------------
if [ -x "$launcher" ]; then
  prefix=$work/prefix
  mkdir -p "$prefix" "$work/drive-c" "$work/bin"
  # A stand-in opener, so nothing the program opens reaches a real browser.
  printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s/opened"\n' "$work" >"$work/bin/xdg-open"
  chmod +x "$work/bin/xdg-open"
  # The program runs until its window is closed, and nothing closes it here: it must still be
  # running when its start-up has written the settings, and is then stopped.
  (cd "$work" && exec env PATH="$work/bin:$PATH" QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 LANG=C.UTF-8 \
      KELVANE_PREFIX="$prefix" KELVANE_DRIVES="C=$work/drive-c" XDG_RUNTIME_DIR="$work/home" \
      timeout 30 "$launcher" >"$work/run.log" 2>&1) &
  smoke_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$prefix/system.reg" ] && break
    kill -0 "$smoke_pid" 2>/dev/null || break
    sleep 0.2
  done
  sleep 1
  if kill -0 "$smoke_pid" 2>/dev/null; then
    kill "$smoke_pid" 2>/dev/null || true
    wait "$smoke_pid" 2>/dev/null || true
    smoke_pid=
    [ -s "$prefix/system.reg" ] || fail "the unpacked program ran but wrote no settings to its prefix"
    echo "the unpacked program started headless and kept running"
  else
    rc=0
    wait "$smoke_pid" || rc=$?
    smoke_pid=
    if [ "$rc" = 124 ]; then
      echo "the unpacked program ran until stopped"
    else
      cat "$work/run.log" >&2
      fail "the unpacked program ended by itself (status $rc) instead of running until closed"
    fi
  fi
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures package check(s) failed" >&2
  exit 1
fi
echo "package checks passed"
