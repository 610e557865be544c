#include "engine/StandInItems.h"

VZ_REGISTER_RECORD_CLASS("Income", vz::test::StandInIncome)
VZ_REGISTER_RECORD_CLASS("Expense", vz::test::StandInExpense)
