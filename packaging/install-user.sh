#!/usr/bin/env bash
# A user's own install, without root: the commands, the menu entry, the icons and the manual
# pages under PREFIX (~/.local by default), and the plug-in bundles in the folders hosts search
# in a home folder (~/.vst3, ~/.lv2). The files come from the same CMake install rules as the
# Debian package. Every file and every folder the install creates is written down in
# PREFIX/share/ombrelo/installed-files, so uninstall removes exactly those and nothing else.
#
#   install-user.sh install BUILD_DIR PREFIX VST3_DIR LV2_DIR
#   install-user.sh uninstall PREFIX VST3_DIR LV2_DIR
set -euo pipefail

usage() {
    echo "usage: $0 install BUILD_DIR PREFIX VST3_DIR LV2_DIR | uninstall PREFIX VST3_DIR LV2_DIR" >&2
    exit 2
}

[ $# -ge 1 ] || usage
action=$1
shift
case $action in
    install) [ $# -eq 4 ] || usage; build=$1; shift ;;
    uninstall) [ $# -eq 3 ] || usage ;;
    *) usage ;;
esac

# Absolute paths as the user wrote them (symbolic links kept), so the record stays valid
# wherever uninstall is run from.
prefix=$(realpath -ms -- "$1")
vst3_dir=$(realpath -ms -- "$2")
lv2_dir=$(realpath -ms -- "$3")
record="$prefix/share/ombrelo/installed-files"

uninstall() {
    if [ ! -f "$record" ]; then
        # An install from before the record existed copied only the two bundles.
        rm -rf -- "$vst3_dir/Ombrelo.vst3" "$lv2_dir/Ombrelo.lv2"
        echo "no record of an install in $prefix; removed any Ombrelo bundles from $vst3_dir and $lv2_dir"
        return
    fi
    local lines line kind path i
    mapfile -t lines < "$record"
    for line in "${lines[@]}"; do
        kind=${line%% *} path=${line#* }
        case $kind in
            bundle)
                case $path in
                    */Ombrelo.vst3 | */Ombrelo.lv2) rm -rf -- "$path" ;;
                esac ;;
            file) rm -f -- "$path" ;;
        esac
    done
    # Folders last, deepest first, and only while empty: a folder the install created keeps
    # whatever the user has put in it since.
    for ((i = ${#lines[@]} - 1; i >= 0; i--)); do
        kind=${lines[i]%% *} path=${lines[i]#* }
        if [ "$kind" = dir ]; then
            rmdir -- "$path" 2>/dev/null || true
        fi
    done
    echo "removed Ombrelo from $prefix, $vst3_dir and $lv2_dir"
}

created=()
ensure_dir() {
    [ -d "$1" ] && return
    ensure_dir "$(dirname -- "$1")"
    mkdir -- "$1"
    created+=("dir $1")
}

# The menu entry starts the installed command by its full path: ~/.local/bin is not on every
# desktop session's PATH. A path with characters the entry would have to escape falls back
# to the bare command name.
desktop_exec() {
    local command="$prefix/bin/ombrelo"
    if [[ $command =~ ^[A-Za-z0-9/._+-]+$ ]]; then
        echo "$command"
    elif [[ $command =~ ^[A-Za-z0-9/._+\ -]+$ ]]; then
        echo "\"$command\""
    else
        echo ombrelo
    fi
}

install_files() {
    # Installing again replaces the earlier install whole, so the record stays exact.
    if [ -f "$record" ]; then
        uninstall > /dev/null
    fi

    stage=$(mktemp -d "${TMPDIR:-/tmp}/ombrelo-install.XXXXXX")
    trap 'rm -rf "$stage"' EXIT
    env -u DESTDIR cmake --install "$build" --prefix "$stage/programs" --component programs > /dev/null
    env -u DESTDIR cmake --install "$build" --prefix "$stage/plugins" --component plugins > /dev/null

    local installed=() source relative target exec_value
    exec_value=$(desktop_exec)
    while IFS= read -r -d '' source; do
        relative=${source#"$stage/programs/"}
        target="$prefix/$relative"
        ensure_dir "$(dirname -- "$target")"
        if [[ $relative == share/applications/*.desktop ]]; then
            sed "s|^Exec=ombrelo\$|Exec=$exec_value|" "$source" > "$target"
        else
            cp -- "$source" "$target"
        fi
        installed+=("file $target")
    done < <(find "$stage/programs" -type f -print0 | sort -z)

    local bundle destination
    for bundle in "vst3/Ombrelo.vst3:$vst3_dir" "lv2/Ombrelo.lv2:$lv2_dir"; do
        destination=${bundle#*:}
        bundle="$stage/plugins/lib/${bundle%%:*}"
        ensure_dir "$destination"
        rm -rf -- "${destination:?}/$(basename -- "$bundle")"
        cp -R -- "$bundle" "$destination/"
        installed+=("bundle $destination/$(basename -- "$bundle")")
    done

    ensure_dir "$(dirname -- "$record")"
    installed+=("file $record")
    printf '%s\n' "${created[@]}" "${installed[@]}" > "$record"
    echo "installed ombrelo and ombrelo-render in $prefix/bin, the menu entry, icons and manual pages in $prefix/share,"
    echo "Ombrelo.vst3 in $vst3_dir and Ombrelo.lv2 in $lv2_dir"
}

case $action in
    install) install_files ;;
    uninstall) uninstall ;;
esac
