#pragma once
// For the run's failure handling: an income of the application's own class that fails when it
// acts under one of two names. `throwingName` throws a plain std::runtime_error (an
// unexpected exception), `escrowName` an EscrowException; under any other name it is the
// real income. Registered over the income's own class for the engine tests only
// (FailingIncome.cpp: the test program's registration runs after the libraries' and replaces
// theirs).

#include <stdexcept>

#include "model/ManagedIncomeObject.h"
#include "platform/VedazazException.h"

namespace vz::test {

class FailingIncome : public ManagedIncomeObject {
    VZ_RECORD_CLASS(FailingIncome, ManagedIncomeObject)

public:
    static void declareKeys(RecordKeyTable&) {}
    static inline QString throwingName = QStringLiteral("Throws when it acts");
    static inline QString escrowName = QStringLiteral("Escrow fails when it acts");

    void performActionOnDateInto(Day date, int sortOrder, const ValueMap& options,
                                 ReportRows& rows) override {
        const QString name = stringValue(QStringLiteral("name"));
        if (name == throwingName) throw std::runtime_error("stand-in item failed");
        if (name == escrowName) EscrowException::raise(QStringLiteral("stand-in escrow failure"));
        ManagedIncomeObject::performActionOnDateInto(date, sortOrder, options, rows);
    }
};

} // namespace vz::test
