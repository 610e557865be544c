/*
 * Gives keyed access to the fields of an advance row, reading them as generic values and writing
 * them back from such values. A write converts first and stores only what converted, so a refused
 * value leaves the row as it was.
 */
#include "model/AdvanceRow.h"

#include "model/ReportRow.h"

namespace vz {

Value AdvanceRow::value(const QString& key) const {
    if (key == u"object") return Value(object);
    if (key == u"date") return Value(date);
    if (key == u"account") return Value(account);
    if (key == u"amount") return Value(amount);
    if (key == u"event") return Value(event);
    if (key == u"color") return colorValue(color);
    if (key == u"credit") return Value(credit);
    if (key == u"debtOnly") return Value(debtOnly);
    if (key == u"debtCredit") return Value(debtCredit);
    return {};
}

bool AdvanceRow::setValue(const QString& key, const Value& v) {
    // Takes a conversion result that may be absent: without one the slot keeps its value and the
    // call reports false.
    const auto assign = [](auto& slot, const auto& parsed) {
        if (!parsed) return false;
        slot = *parsed;
        return true;
    };
    if (key == u"object") {
        // A null value passes this test; a non-null value that holds no record is refused.
        if (!v.isNull() && v.toRecord() == nullptr) return false;
        object = v.toRecord();
        return true;
    }
    if (key == u"date") return assign(date, v.toDay());
    if (key == u"account") return assign(account, v.toString());
    if (key == u"amount") return assign(amount, v.toDecimal());
    if (key == u"event") return assign(event, v.toString());
    if (key == u"color") return assign(color, colorFromValue(v));
    if (key == u"credit") return assign(credit, v.toBool());
    if (key == u"debtOnly" || key == u"debtCredit") {
        std::optional<bool>& slot = key == u"debtOnly" ? debtOnly : debtCredit;
        // Null withdraws the flag, which is a different state from false.
        if (v.isNull()) {
            slot.reset();
            return true;
        }
        const auto flag = v.toBool();
        if (!flag) return false;
        slot = *flag;
        return true;
    }
    return false;
}

} // namespace vz
