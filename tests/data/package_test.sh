#!/usr/bin/env bash
# Checks of the Debian package, run on the package as CPack builds it and on the tree
# that dpkg -x unpacks from it, the way it lands on a user's machine.
#
# Usage: package_test.sh CHECK WORK_DIR [NAME=VALUE...]
#   build     builds the package from BUILD_DIR into WORK_DIR and unpacks it there
#   contents  the files, their links and the control data
#   run       the unpacked tonewell and tonewell-card on a simulated card
#   window    the unpacked tonewell finds its window module
#   alsa      an apply through libasound, the unpacked plugin and its snippet
#   lintian   lintian finds no error
#   desktop   desktop-file-validate accepts the menu entry, which names what is shipped
#   metainfo  appstreamcli accepts the AppStream metainfo, which launches the menu entry
# The NAME=VALUE pairs (BUILD_DIR, VERSION, LIBDIR, HAS_WINDOW, HAS_PLUGIN, APP_ID) say what the
# build configured.
set -euo pipefail

check=$1
work=$2
shift 2
for pair in "$@"; do
  declare "$pair"
done

root=$work/root
# The package installs under /usr, so its plugin belongs in libasound's own folder.
alsa_plugin_dir=$(pkg-config --variable=libdir alsa)/alsa-lib
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tonewell-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# A profile with levels inside every element's range: bytes 4 to 32 as listed.
write_profile() {
  # Front 30 31 on off lock; HPhone 20 21 on on; Beep 5 6 on off; Master 40 on;
  # record line 1: 10 11 on off; line 2: 7 8 off on; lock; Mic Boost 2; line in; line 1.
  printf 'TWF\033\036\037\001\000\001\024\025\001\001\000\005\006\001\000\000\050\001\012\013\001\000\007\010\000\001\000\002\001\000' >"$1"
  [ "$(stat -c %s "$1")" -eq 33 ] || fail "test profile is not 33 bytes"
}

# The package's own tools, on a card file of this test's own.
card_env() { env TONEWELL_DRIVER=sim TONEWELL_SIM_CARD="$scratch/${CARD:-sim-card}" "$@"; }
card() { card_env "$root/usr/bin/tonewell-card" "$@"; }

expect_value() { # ID CH VALUE
  local got
  got=$(card get "$1" "$2") || fail "tonewell-card get $1 $2 failed"
  [ "$got" = "$3" ] || fail "element $1 channel $2 is $got, expected $3"
}

case $check in
build)
  rm -rf "$work"
  mkdir -p "$work"
  # Package what the build produced.  Naming a generator that has no pre-install step
  # keeps cpack from running the build again while other tests use the tree.
  cpack --config "$BUILD_DIR/CPackConfig.cmake" -B "$work/out" -D CPACK_CMAKE_GENERATOR=Ninja \
    >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
  debs=("$work"/out/*.deb)
  [ ${#debs[@]} -eq 1 ] || fail "expected one .deb in $work/out"
  [ -f "${debs[0]}" ] || fail "no .deb in $work/out"
  ln -s "${debs[0]}" "$work/tonewell.deb"
  dpkg -x "$work/tonewell.deb" "$root"
  ;;

contents)
  shipped=(
    usr/bin/tonewell usr/bin/tonewell-card
    usr/share/applications/$APP_ID.desktop
    usr/share/metainfo/$APP_ID.metainfo.xml
    usr/share/icons/hicolor/scalable/apps/tonewell.svg
    usr/share/man/man1/tonewell.1.gz usr/share/man/man1/tonewell-card.1.gz
    usr/lib/systemd/user/tonewell-restore.service
    usr/share/doc/tonewell/copyright usr/share/doc/tonewell/changelog.gz
  )
  for size in 16 20 32 40 48; do
    shipped+=("usr/share/icons/hicolor/${size}x$size/apps/tonewell.png")
  done
  [ "$HAS_WINDOW" = ON ] && shipped+=("usr/$LIBDIR/tonewell/tonewell-window.so"
    usr/share/tonewell/translations/tonewell_de.qm)
  if [ "$HAS_PLUGIN" = ON ]; then
    shipped+=("${alsa_plugin_dir#/}/libasound_module_ctl_tonewell.so"
      usr/share/alsa/alsa.conf.d/50-tonewell.conf)
  fi
  for f in "${shipped[@]}"; do
    [ -f "$root/$f" ] || fail "the package lacks /$f"
  done
  for f in usr/bin/tonewell usr/bin/tonewell-card; do
    [ -x "$root/$f" ] || fail "/$f is not executable"
  done

  # Icons: each PNG has the size its folder names.
  for size in 16 20 32 40 48; do
    file "$root/usr/share/icons/hicolor/${size}x$size/apps/tonewell.png" |
      grep -q "PNG image data, $size x $size," || fail "the ${size}x$size icon is not $size px"
  done

  # libasound reads /etc/alsa/conf.d; the link there must lead to the shipped snippet.
  if [ "$HAS_PLUGIN" = ON ]; then
    link=$root/etc/alsa/conf.d/50-tonewell.conf
    [ -L "$link" ] || fail "/etc/alsa/conf.d/50-tonewell.conf is not a link"
    [ "$(readlink "$link")" = /usr/share/alsa/alsa.conf.d/50-tonewell.conf ] ||
      fail "/etc/alsa/conf.d/50-tonewell.conf leads to $(readlink "$link")"
  fi

  # The user service runs the shipped program on the startup profile.
  grep -qx 'ExecStart=/usr/bin/tonewell --keep --wait 30 --hold 20 %h/.config/tonewell/startup.twf' \
    "$root/usr/lib/systemd/user/tonewell-restore.service" ||
    fail "the user service does not run /usr/bin/tonewell on the startup profile"

  # Installed programs carry no build-tree search path.
  while IFS= read -r -d '' elf; do
    if readelf -d "$elf" | grep -Eq '\((RPATH|RUNPATH)\)'; then
      fail "${elf#"$root"} keeps a library search path"
    fi
  done < <(find "$root" -type f \( -name '*.so' -o -perm -u+x \) -print0)

  # The changelog's latest entry is this version.
  head -n1 < <(gzip -dc "$root/usr/share/doc/tonewell/changelog.gz") |
    grep -q "^tonewell ($VERSION) " || fail "changelog.gz does not start with version $VERSION"

  # Control data: name, version and the libraries the programs link.
  deb=$work/tonewell.deb
  [ "$(dpkg-deb -f "$deb" Package)" = tonewell ] || fail "package name"
  [ "$(dpkg-deb -f "$deb" Version)" = "$VERSION" ] || fail "package version"
  depends=$(dpkg-deb -f "$deb" Depends)
  needed=(libasound2 libc6 libstdc++6)
  [ "$HAS_WINDOW" = ON ] && needed+=(libqt6widgets6 libqt6gui6 libqt6core6)
  names=" $(sed 's/ *([^)]*)//g; s/,//g' <<<"$depends") "
  for lib in "${needed[@]}"; do
    [[ $names == *" $lib "* ]] || fail "Depends lacks $lib: $depends"
  done

  # The manual pages render without complaint from man.
  for page in tonewell tonewell-card; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z \
      "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man warns about $page.1: $warnings"
  done
  ;;

run)
  tw=$root/usr/bin/tonewell
  [ "$("$tw" --version)" = "tonewell $VERSION" ] || fail "--version prints $("$tw" --version)"

  card reset
  write_profile "$scratch/startup.twf"
  card_env "$tw" "$scratch/startup.twf" || fail "apply exited $?"
  expect_value 1 0 30
  expect_value 1 1 31
  expect_value 2 0 1
  expect_value 2 1 0
  expect_value 3 1 21
  expect_value 6 0 5
  expect_value 7 1 0
  expect_value 14 0 40
  expect_value 15 0 1
  expect_value 8 1 11
  expect_value 9 1 0
  expect_value 10 0 7
  expect_value 11 1 1
  expect_value 5 0 2
  expect_value 5 1 2
  expect_value 13 0 1 # the input source: line in
  [ "$(card log | wc -l)" -eq 25 ] || fail "expected 25 write attempts, got $(card log | wc -l)"

  # An unusable profile: exit 1, one line naming it, nothing written.
  card log --clear
  printf 'TWG\033' >"$scratch/bad.twf"
  head -c 29 /dev/zero >>"$scratch/bad.twf"
  status=0
  card_env "$tw" "$scratch/bad.twf" 2>"$scratch/stderr" || status=$?
  [ "$status" -eq 1 ] || fail "a wrong signature exited $status, expected 1"
  [ "$(wc -l <"$scratch/stderr")" -eq 1 ] || fail "a wrong signature said: $(cat "$scratch/stderr")"
  grep -q "^tonewell: $scratch/bad.twf: " "$scratch/stderr" ||
    fail "a wrong signature said: $(cat "$scratch/stderr")"
  [ -z "$(card log)" ] || fail "a wrong signature still wrote to the card"

  # A card that refuses every write: exit 2 after all the retries.
  card fail-writes 1000
  status=0
  card_env "$tw" "$scratch/startup.twf" 2>"$scratch/stderr" || status=$?
  [ "$status" -eq 2 ] || fail "failing writes exited $status, expected 2"
  [ "$(wc -l <"$scratch/stderr")" -eq 1 ] || fail "failing writes said: $(cat "$scratch/stderr")"
  ;;

window)
  # Without a display the window module itself answers; the entry point alone would say
  # that it cannot load the module.
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM TONEWELL_DRIVER=sim TONEWELL_SIM_CARD="$scratch/sim-card" \
    "$root/usr/bin/tonewell" </dev/null >/dev/null 2>"$scratch/stderr" || status=$?
  [ "$status" -eq 1 ] || fail "window mode without a display exited $status, expected 1"
  grep -q '^tonewell: no display' "$scratch/stderr" ||
    fail "the unpacked tonewell did not reach its window module: $(cat "$scratch/stderr")"
  ;;

alsa)
  # libasound with its usual configuration plus the shipped snippet, and the plugin
  # folder pointed at the unpacked tree.  The same profile applied through the ALSA
  # driver and through the simulated card directly must leave the same card.
  write_profile "$scratch/startup.twf"
  mkdir -p "$scratch/home"
  # The link in etc/ leads to /usr/share; inside the unpacked tree, follow it there.
  snippet=$root$(readlink "$root/etc/alsa/conf.d/50-tonewell.conf")
  alsa_env=(env HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config"
    ALSA_CONFIG_PATH="/usr/share/alsa/alsa.conf:$snippet"
    ALSA_PLUGIN_DIR="$root$alsa_plugin_dir")

  CARD=direct card reset
  CARD=direct card_env "$root/usr/bin/tonewell" "$scratch/startup.twf" || fail "direct apply exited $?"
  CARD=through card reset
  CARD=through card_env "${alsa_env[@]}" TONEWELL_DRIVER=alsa TONEWELL_ALSA_DEVICE=tonewell \
    "$root/usr/bin/tonewell" "$scratch/startup.twf" 2>"$scratch/stderr" ||
    fail "apply through ALSA device tonewell exited $?: $(cat "$scratch/stderr")"
  diff <(CARD=direct card list) <(CARD=through card list) >&2 ||
    fail "the card differs after an apply through ALSA"
  CARD=through card log | grep -q . || fail "nothing reached the card through ALSA"
  ;;

lintian)
  lintian --fail-on error --no-tag-display-limit "$work/tonewell.deb"
  ;;

desktop)
  entry=$root/usr/share/applications/$APP_ID.desktop
  desktop-file-validate "$entry" >"$scratch/out" 2>&1 || true
  [ ! -s "$scratch/out" ] || fail "desktop-file-validate: $(cat "$scratch/out")"
  grep -qx 'Categories=AudioVideo;Audio;Mixer;' "$entry" || fail "Categories"
  exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  [ -x "$root/usr/bin/$exec_name" ] || fail "Exec=$exec_name is not a shipped program"
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "Icon=$icon is not shipped"
  ;;

metainfo)
  info=$root/usr/share/metainfo/$APP_ID.metainfo.xml
  [ -f "$info" ] || fail "the package lacks /usr/share/metainfo/$APP_ID.metainfo.xml"
  # One id: AppStream's, and the menu entry named after it.
  grep -q "<id>$APP_ID</id>" "$info" || fail "the metainfo's id is not $APP_ID"
  appstreamcli validate --no-net "$info" >"$scratch/out" 2>&1 ||
    fail "appstreamcli validate: $(cat "$scratch/out")"
  launchable=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$info")
  [ -f "$root/usr/share/applications/$launchable" ] || fail "launchable $launchable is not shipped"
  [ "$launchable" = "$APP_ID.desktop" ] || fail "launchable $launchable is not named after $APP_ID"
  grep -q "<release version=\"$VERSION\"" "$info" || fail "the metainfo's release is not $VERSION"
  grep -q '<project_license>MIT</project_license>' "$info" || fail "project_license"
  grep -q '^License: Expat$' "$root/usr/share/doc/tonewell/copyright" ||
    fail "the copyright file no longer says Expat; the metainfo's MIT must follow it"
  ;;

*)
  fail "unknown check $check"
  ;;
esac
