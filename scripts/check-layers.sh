#!/usr/bin/env bash
# Checks that every #include under src/ goes down the layers, never up or sideways:
#
#   platform <- store <- model <- debts <- engine <- app <- ledger <- widgets <- ui
#
# (store is src/platform/store, ui is any src/*/ui folder.) A layer may include its own
# headers and those of the layers it is listed with below. Outside src/widgets and the ui
# folders nothing includes QtWidgets: runs happen on worker threads and the core is tested
# headless.
#
# Usage: check-layers.sh [ROOT]   (ROOT: the project's root, default this script's parent)
# Prints one line per offending include, "file:line: message", and exits 1 if there is any.
set -euo pipefail

root=${1:-"$(dirname "$0")/.."}
cd "$root"
if [ ! -d src ]; then
    echo "check-layers: no src/ under $root" >&2
    exit 2
fi

# What each layer may include.
declare -A allowed=(
    [platform]="platform"
    [store]="platform store"
    [model]="platform store model"
    [debts]="platform store model debts"
    [engine]="platform store model debts engine"
    [app]="platform store model debts engine app"
    [ledger]="platform store model debts engine app ledger"
    [widgets]="platform store model debts engine app ledger widgets"
    [ui]="platform store model debts engine app ledger widgets ui"
)

# Includes let through for now, as "file:included path", each with its reason.
allow_list=(
)

# The layer of a path relative to the root; empty when it is not a layer's.
layer_of() {
    local path=$1
    case "$path" in
    src/platform/store/*) echo store ;;
    src/widgets/*) echo widgets ;;
    src/*/ui/*) echo ui ;;
    src/*/*) local rest=${path#src/}; echo "${rest%%/*}" ;;
    *) echo "" ;;
    esac
}

# Every QtWidgets header name, from the installed Qt when it can be found (<QWidget>,
# <QPushButton>, ...); the module's own <QtWidgets/...> and <QtWidgets> always count.
widgets_dir=""
for d in /usr/include/x86_64-linux-gnu/qt6/QtWidgets /usr/include/*/qt6/QtWidgets /usr/include/qt6/QtWidgets; do
    if [ -d "$d" ]; then
        widgets_dir=$d
        break
    fi
done
declare -A widget_headers=()
if [ -n "$widgets_dir" ]; then
    for f in "$widgets_dir"/Q*; do
        name=${f##*/}
        case "$name" in *.h) continue ;; esac
        widget_headers[$name]=1
    done
fi

failures=0
fail() {
    echo "$1"
    failures=$((failures + 1))
}

while IFS= read -r -d '' file; do
    file=${file#./}
    from=$(layer_of "$file")
    if [ -z "$from" ] || [ -z "${allowed[$from]+set}" ]; then
        fail "$file:1: ${from:-src/} is not a layer: give it a place in scripts/check-layers.sh"
        continue
    fi
    dir=${file%/*}
    # "line<TAB>kind<TAB>path" for every #include, kind being the opening quote or bracket.
    while IFS=$'\t' read -r line kind inc; do
        if [ "$kind" = "<" ]; then
            [ "$from" = widgets ] || [ "$from" = ui ] && continue
            if [[ "$inc" == QtWidgets || "$inc" == QtWidgets/* || -n "${widget_headers[$inc]+set}" ]]; then
                fail "$file:$line: $from may not include QtWidgets (<$inc>): only src/widgets and src/*/ui may"
            fi
            continue
        fi
        # "layer/..." from src/, else relative to the including file; anything else is
        # generated (ui_*.h, moc files) or not ours.
        if [ -e "src/$inc" ]; then
            target="src/$inc"
        elif [ -e "$dir/$inc" ]; then
            target=$(realpath -m --relative-to=. "$dir/$inc")
        else
            continue
        fi
        to=$(layer_of "$target")
        [ -z "$to" ] && continue
        case " ${allowed[$from]} " in *" $to "*) continue ;; esac
        allowed_here=false
        for entry in "${allow_list[@]}"; do
            if [ "$entry" = "$file:$inc" ]; then
                allowed_here=true
                break
            fi
        done
        $allowed_here && continue
        fail "$file:$line: $from may not include $to (\"$inc\")"
    done < <(awk '
        /^[ \t]*#[ \t]*include[ \t]*"/ { s = $0; sub(/^[^"]*"/, "", s); sub(/".*/, "", s); print FNR "\t\"\t" s; next }
        /^[ \t]*#[ \t]*include[ \t]*</ { s = $0; sub(/^[^<]*</, "", s); sub(/>.*/, "", s); print FNR "\t<\t" s }
    ' "$file")
done < <(find src -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.hpp' \) -print0 | sort -z)

if [ "$failures" -gt 0 ]; then
    echo "check-layers: $failures include(s) go against the layers" >&2
    exit 1
fi
echo "check-layers: every include goes down the layers"
