/*
 * Makes FailingIncome the class registered for records under the name ManagedIncomeObject.
 */
#include "engine/FailingIncome.h"

VZ_REGISTER_RECORD_CLASS("ManagedIncomeObject", vz::test::FailingIncome)
