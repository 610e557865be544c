#pragma once
// One line of the advance sheet: a due occurrence of a scheduled item, offered for entry in the
// ledger. Each kind of item builds its own rows; the sheet lets the user approve and edit them.

#include <optional>
#include <vector>

#include <QColor>
#include <QString>

#include "platform/Day.h"
#include "platform/Decimal.h"
#include "platform/Value.h"

namespace vz {

class ManagedObject;

struct AdvanceRow {
    ManagedObject* object = nullptr; // the scheduled item
    Day date;                        // the occurrence day
    QString account;                 // name of the account concerned
    Decimal amount;
    QString event; // the event's name
    QColor color;
    bool credit = false;            // money comes in
    std::optional<bool> debtOnly;   // debts only
    std::optional<bool> debtCredit; // debts only

    // "object", "date", "account", "amount", "event", "color" (a component list), "credit",
    // "debtOnly", "debtCredit"; null for any other key or an absent debt flag.
    Value value(const QString& key) const;
    // Sets one of those keys from a value of its type; false (nothing changed) otherwise.
    bool setValue(const QString& key, const Value& value);
};

using AdvanceRows = std::vector<AdvanceRow>;

} // namespace vz
