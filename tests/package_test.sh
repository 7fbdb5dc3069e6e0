#!/usr/bin/env bash
# The Debian package and the user's install, checked with Debian's own tools and used as a
# user would use them.
#
#   package_test.sh Lintian|Contents|Unpacked DEB_GLOB LV2_URI
#   package_test.sh DesktopEntry DESKTOP_FILE
#   package_test.sh UserInstall BUILD_DIR
set -euo pipefail

check=$1
shift
source_dir=$(cd "$(dirname "$0")/.." && pwd)
app_id=audio.quorvane.ombrelo
icon_sizes=(16 22 24 32 48 64 128 256 512)

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/ombrelo-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# What the commands, the menu entry, the icons and the manual pages install, relative to
# the prefix (/usr in the package, ~/.local for a user).
program_files() {
    echo bin/ombrelo
    echo bin/ombrelo-render
    echo "share/applications/$app_id.desktop"
    for size in "${icon_sizes[@]}"; do
        echo "share/icons/hicolor/${size}x${size}/apps/$app_id.png"
    done
    echo share/man/man1/ombrelo.1.gz
    echo share/man/man1/ombrelo-render.1.gz
}

plugin_files() {
    echo lib/lv2/Ombrelo.lv2/manifest.ttl
    echo lib/lv2/Ombrelo.lv2/ombrelo.ttl
    echo lib/lv2/Ombrelo.lv2/Ombrelo.so
    echo "lib/vst3/Ombrelo.vst3/Contents/$(uname -m)-linux/Ombrelo.so"
}

find_deb() {
    local matches
    mapfile -t matches < <(compgen -G "$1" || true)
    [ ${#matches[@]} -eq 1 ] || fail "expected exactly one package matching $1, found ${#matches[@]}"
    deb=${matches[0]}
}

# How many pixels of an image are the editor's header red.
red_pixels() {
    convert "$1" -alpha off -fill black +opaque "#b62d26" -fill white -opaque "#b62d26" -format "%[fx:round(mean*w*h)]" info:
}

# desktop-file-validate prints hints and warnings but exits 0 for them; clean means silent.
validate_desktop_entry() {
    local report
    report=$(desktop-file-validate "$1" 2>&1) || fail "desktop-file-validate rejects $1: $report"
    [ -z "$report" ] || fail "desktop-file-validate has remarks on $1: $report"
}

# No error or warning, and among the informational and pedantic remarks no hardening tag:
# the binaries are built with Debian's hardening flags like any other package's.
check_lintian() {
    find_deb "$1"
    local report
    if ! report=$(lintian --fail-on error,warning --display-info --pedantic "$deb" 2>&1); then
        echo "$report"
        fail "lintian found errors or warnings: fix them, or explain each in packaging/lintian-overrides"
    fi
    echo "$report"
    if grep -E "^[A-Z]: ombrelo[^:]*: hardening-" <<< "$report"; then
        fail "lintian reports binaries built without Debian's hardening flags (dpkg-buildflags)"
    fi
    echo "lintian -I --pedantic: no errors, warnings or hardening tags"
}

check_contents() {
    find_deb "$1"
    local listing expected optional path mode owner
    listing=$(dpkg-deb -c "$deb")

    expected=$(
        { program_files; plugin_files; } | sed 's|^|usr/|'
        echo usr/share/doc/ombrelo/copyright
        echo usr/share/doc/ombrelo/changelog.gz
    )
    # Present in some builds only: JUCE 8's VST3 module description, lintian's overrides.
    optional="usr/lib/vst3/Ombrelo.vst3/Contents/Resources/moduleinfo.json
usr/share/lintian/overrides/ombrelo"

    declare -A modes owners
    while read -r mode owner _ _ _ path _; do
        path=${path#./}
        [ -n "$path" ] || continue  # the archive's root folder
        modes[$path]=$mode
        owners[$path]=$owner
    done <<< "$listing"

    for path in $expected; do
        [ -n "${modes[$path]:-}" ] || fail "the package lacks $path"
    done
    for path in "${!modes[@]}"; do
        [ "${owners[$path]}" = root/root ] || fail "$path belongs to ${owners[$path]}, not root/root"
        mode=${modes[$path]}
        case $mode in
            d*) [ "$mode" = drwxr-xr-x ] || fail "folder $path has mode $mode" ;;
            -*)
                grep -qxF "$path" <<< "$expected"$'\n'"$optional" || fail "the package holds an unexpected file $path"
                case $path in
                    usr/bin/*) [ "$mode" = -rwxr-xr-x ] || fail "$path has mode $mode, not -rwxr-xr-x" ;;
                    *) [ "$mode" = -rw-r--r-- ] || fail "$path has mode $mode, not -rw-r--r--" ;;
                esac ;;
            *) fail "$path is neither a file nor a folder ($mode)" ;;
        esac
    done

    local depends
    depends=$(dpkg-deb -f "$deb" Depends)
    for library in libc6 libstdc++6 libasound2 libfreetype6 libx11-6; do
        grep -q "\\b$library\\b" <<< "$depends" || fail "Depends does not name $library: $depends"
    done
    echo "contents: $(wc -l <<< "$expected") files, as expected; Depends: $depends"
}

check_unpacked() {
    find_deb "$1"
    local uri=$2 root="$scratch/root"
    dpkg-deb -x "$deb" "$root"

    # Stripped, the binaries still find every library and symbol they need.
    local binary unresolved
    for binary in usr/bin/ombrelo usr/bin/ombrelo-render $(plugin_files | grep '\.so$' | sed 's|^|usr/|'); do
        unresolved=$(ldd -r "$root/$binary" 2>&1 | grep -E "not found|undefined symbol" || true)
        [ -z "$unresolved" ] || fail "$binary: $unresolved"
    done

    local info
    info=$(LV2_PATH="$root/usr/lib/lv2" lv2info "$uri" 2>&1) || fail "lv2info does not find $uri in the package: $info"
    grep -q "Name: *Ombrelo" <<< "$info" || fail "lv2info: no plug-in named Ombrelo: $info"
    grep -q "Has latency: *yes" <<< "$info" || fail "lv2info: no latency port: $info"
    LV2_PATH="$root/usr/lib/lv2" lv2info "$uri/mono" > /dev/null 2>&1 || fail "lv2info does not find the mono plug-in $uri/mono in the package"

    # The packaged renderer renders: a short fuzzed sine has the input's length and format,
    # is far from silent and is not the input.
    local render="$root/usr/bin/ombrelo-render" version
    version=$("$render" --version)
    [ "$version" = "ombrelo-render $(dpkg-deb -f "$deb" Version)" ] || fail "ombrelo-render --version says '$version'"
    sox -n -r 48000 -c 2 -b 24 "$scratch/di.wav" synth 0.5 sine 220 gain -12
    "$render" "$scratch/di.wav" "$scratch/fuzzed.wav" --program "Woolly Wall" --compensate-latency \
        || fail "the packaged ombrelo-render failed"
    [ "$(soxi -s "$scratch/fuzzed.wav")" = "$(soxi -s "$scratch/di.wav")" ] || fail "the render's length differs from the input's"
    { [ "$(soxi -r "$scratch/fuzzed.wav")" = 48000 ] && [ "$(soxi -c "$scratch/fuzzed.wav")" = 2 ]; } \
        || fail "the render is not 48 kHz stereo"
    local rms difference
    rms=$(sox "$scratch/fuzzed.wav" -n stat 2>&1 | awk '/RMS +amplitude/ { print $3 }')
    difference=$(sox -m -v 1 "$scratch/fuzzed.wav" -v -1 "$scratch/di.wav" -n stat 2>&1 | awk '/RMS +amplitude/ { print $3 }')
    awk -v r="$rms" -v d="$difference" 'BEGIN { exit !(r > 0.05 && d > 0.01) }' \
        || fail "the render looks silent or unprocessed (RMS $rms, RMS of the difference from the input $difference)"

    # Both manual pages render without a warning from man or groff, and the renderer's page
    # lists every option its --help lists.
    local page text warnings option render_page=""
    for page in ombrelo ombrelo-render; do
        text=$(MANWIDTH=200 man --warnings -E UTF-8 -l "$root/usr/share/man/man1/$page.1.gz" 2> "$scratch/warnings") \
            || fail "man cannot render $page.1.gz"
        warnings=$(cat "$scratch/warnings")
        [ -z "$warnings" ] || fail "man warns about $page.1.gz: $warnings"
        grep -q "^NAME" <<< "$text" || fail "$page.1.gz has no NAME section"
        grep -qE "^ +$page - " <<< "$text" || fail "$page.1.gz does not name $page"
        [ "$page" != ombrelo-render ] || render_page=$text
    done
    for option in $("$render" --help | grep -oE -- '^ +--[a-z-]+' ); do
        grep -qE -- "^ +$option( |$)" <<< "$render_page" || fail "the manual page of ombrelo-render does not list $option"
    done

    # The menu entry is valid, starts a command the package installs and names its icon,
    # which is at every size in hicolor, each the size its folder says.
    local entry="$root/usr/share/applications/$app_id.desktop" size
    validate_desktop_entry "$entry"
    grep -qx "Exec=ombrelo" "$entry" || fail "the menu entry does not start ombrelo"
    grep -qx "Icon=$app_id" "$entry" || fail "the menu entry does not name the icon $app_id"
    grep -qE "^Categories=(.*;)?AudioVideo;(.*;)?Audio;" "$entry" || fail "the menu entry is not in AudioVideo;Audio"
    local icon
    for size in "${icon_sizes[@]}"; do
        icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
        [ "$(identify -format '%wx%h' "$icon")" = "${size}x${size}" ] || fail "the ${size}x${size} icon has another size"
        # Up to 48 px the icon is the small mark, whose header band is the pedal's red: a
        # whole row of it, not the logo scaled down to a smudge.
        if [ "$size" -le 48 ]; then
            [ "$(red_pixels "$icon")" -ge $((size * 3 / 4)) ] || fail "the ${size}x${size} icon is not the small mark (no red header band)"
        fi
    done
    echo "unpacked package: plug-in found by lv2info, renders, manual pages and menu entry clean"
}

# make install and make uninstall, into a scratch home that already holds other software
# (in the same folders), including an empty folder: afterwards it must be exactly as before.
check_user_install() {
    local build=$1
    local home="$scratch/home with space"
    local prefix="$home/.local" vst3="$home/.vst3" lv2="$home/.lv2"
    mkdir -p "$prefix/bin" "$prefix/share/applications" "$prefix/share/man" "$lv2/Other.lv2"
    printf '#!/bin/sh\n' > "$prefix/bin/other-tool"
    chmod 755 "$prefix/bin/other-tool"
    printf '[Desktop Entry]\nType=Application\nName=Other\nExec=other-tool\n' > "$prefix/share/applications/other.desktop"
    echo "@prefix lv2: <http://lv2plug.in/ns/lv2core#> ." > "$lv2/Other.lv2/manifest.ttl"

    snapshot() {
        (cd "$home" && find . -printf '%y %m %p\n' | sort && find . -type f -exec md5sum {} + | sort)
    }
    local before
    before=$(snapshot)

    local installer="$source_dir/packaging/install-user.sh"
    # Twice: installing over an install must replace it, and leave nothing more behind.
    for _ in 1 2; do
        bash "$installer" install "$build" "$prefix" "$vst3" "$lv2" > /dev/null
    done

    local relative
    while read -r relative; do
        [ -f "$prefix/$relative" ] || fail "make install did not install $prefix/$relative"
    done < <(program_files)
    while read -r relative; do
        case $relative in
            lib/lv2/*) [ -f "$lv2/${relative#lib/lv2/}" ] || fail "make install did not install the LV2 bundle's $relative" ;;
            lib/vst3/*) [ -f "$vst3/${relative#lib/vst3/}" ] || fail "make install did not install the VST3 bundle's $relative" ;;
        esac
    done < <(plugin_files)
    [ -x "$prefix/bin/ombrelo" ] || fail "the installed ombrelo is not executable"
    "$prefix/bin/ombrelo-render" --version > /dev/null || fail "the installed ombrelo-render does not run"
    validate_desktop_entry "$prefix/share/applications/$app_id.desktop"
    grep -qxF "Exec=\"$prefix/bin/ombrelo\"" "$prefix/share/applications/$app_id.desktop" \
        || fail "the installed menu entry does not start $prefix/bin/ombrelo: $(grep ^Exec= "$prefix/share/applications/$app_id.desktop")"
    LV2_PATH="$lv2" lv2info "https://quorvane.audio/plugins/ombrelo" > /dev/null || fail "lv2info does not find the installed plug-in"
    { [ -f "$prefix/bin/other-tool" ] && [ -f "$lv2/Other.lv2/manifest.ttl" ]; } || fail "make install removed other software"

    bash "$installer" uninstall "$prefix" "$vst3" "$lv2" > /dev/null
    local after
    after=$(snapshot)
    if [ "$before" != "$after" ]; then
        diff <(echo "$before") <(echo "$after") || true
        fail "make uninstall did not leave the folders as they were before make install"
    fi
    echo "make install and make uninstall: the scratch home is as it was"
}

case $check in
    Lintian) check_lintian "$1" ;;
    Contents) check_contents "$1" ;;
    Unpacked) check_unpacked "$1" "$2" ;;
    DesktopEntry) validate_desktop_entry "$1"; echo "desktop-file-validate: clean" ;;
    UserInstall) check_user_install "$1" ;;
    *) fail "unknown check $check" ;;
esac
