#!/usr/bin/env bash
# Runs the layering check on small fixture trees: a clean tree passes; each tree with one
# include that goes up or sideways (or QtWidgets in the core, or an unknown folder) fails
# and names the file and line.
#
# Usage: check-layers-test.sh PATH/TO/check-layers.sh
set -uo pipefail

check=${1:?usage: check-layers-test.sh PATH/TO/check-layers.sh}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

put() { # put ROOT FILE LINE...: writes FILE under ROOT with the given lines
    local root=$1 file=$2
    shift 2
    mkdir -p "$root/$(dirname "$file")"
    printf '%s\n' "$@" >"$root/$file"
}

clean_tree() {
    local root=$1
    put "$root" src/platform/Day.h '#pragma once' '#include <QString>'
    put "$root" src/platform/store/Context.h '#pragma once' '#include "platform/Day.h"'
    put "$root" src/platform/store/Context.cpp '#include "platform/store/Context.h"' '#include "Context.h"'
    put "$root" src/model/Envelope.h '#pragma once' '#include "platform/store/Context.h"'
    put "$root" src/model/Envelope.cpp '#include "model/Envelope.h"' '// #include "app/Document.h"' \
        '#include "ui_Generated.h"'
    put "$root" src/debts/Debt.h '#pragma once' '#include "model/Envelope.h"'
    put "$root" src/engine/Run.h '#pragma once' '#include "debts/Debt.h"'
    put "$root" src/app/Document.h '#pragma once' '#include "engine/Run.h"' '#include <QColor>'
    put "$root" src/ledger/Apply.h '#pragma once' '#include "app/Document.h"'
    put "$root" src/widgets/Chart.h '#pragma once' '#include <QWidget>' '#include "engine/Run.h"'
    put "$root" src/app/ui/Window.cpp '#include <QtWidgets/QDialog>' '#include "widgets/Chart.h"' \
        '#include "../Document.h"'
}

expect() { # expect NAME STATUS PATTERN ROOT
    local name=$1 status=$2 pattern=$3 root=$4 out rc
    out=$(bash "$check" "$root" 2>&1)
    rc=$?
    if [ "$rc" -ne "$status" ] || ! grep -qF -- "$pattern" <<<"$out"; then
        echo "FAIL $name: exit $rc (wanted $status), output:"
        echo "$out" | sed 's/^/    /'
        echo "    wanted a line with: $pattern"
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}

root="$work/clean"
clean_tree "$root"
expect "clean tree passes" 0 "every include goes down the layers" "$root"

# name | file | its content (the offending include on line 2) | what the check must print
cases=(
    "platform includes store|src/platform/Clock.cpp|#include \"platform/store/Context.h\"|src/platform/Clock.cpp:2: platform may not include store"
    "store includes model|src/platform/store/Save.cpp|#include \"model/Envelope.h\"|src/platform/store/Save.cpp:2: store may not include model"
    "model includes debts|src/model/Budget.cpp|#include \"debts/Debt.h\"|src/model/Budget.cpp:2: model may not include debts"
    "engine includes app|src/engine/Order.cpp|#include \"app/Document.h\"|src/engine/Order.cpp:2: engine may not include app"
    "app includes ledger|src/app/Backup.cpp|#include \"ledger/Apply.h\"|src/app/Backup.cpp:2: app may not include ledger"
    "relative include upward|src/platform/store/Undo.cpp|#include \"../../model/Envelope.h\"|src/platform/store/Undo.cpp:2: store may not include model"
    "widgets include a window|src/widgets/Pie.cpp|#include \"app/ui/Window.cpp\"|src/widgets/Pie.cpp:2: widgets may not include ui"
    "model includes QWidget|src/model/Row.cpp|#include <QWidget>|src/model/Row.cpp:2: model may not include QtWidgets"
    "app includes QtWidgets/|src/app/Alert.cpp|#include <QtWidgets/QMessageBox>|src/app/Alert.cpp:2: app may not include QtWidgets"
    "unknown folder|src/gadgets/Thing.cpp|#include \"platform/Day.h\"|src/gadgets/Thing.cpp:1: gadgets is not a layer"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name file include message <<<"$entry"
    root="$work/${name// /_}"
    clean_tree "$root"
    put "$root" "$file" '#include <vector>' "$include"
    expect "$name fails" 1 "$message" "$root"
done

if [ "$failures" -gt 0 ]; then
    echo "$failures case(s) failed"
    exit 1
fi
echo "all cases passed"
