#pragma once
// The reference household: the household of the run's tests and of bench/plan, and the base of
// the sample document. 3 bank accounts (one earning daily interest), 2 gross incomes paid every
// 2 weeks, each funding a budget of its account besides the primary one, 40 monthly bills (4
// charged to credit cards for two years), 2 monthly transfers between the accounts and 20 debts:
// 6 credit cards with percentage-of-balance minimums (3 %) and floors (two with a cash-advance
// line item, one with an introductory rate that ends after six months), 3 car loans, 3 student
// loans (one with a rate change after two years), a mortgage with escrow and 7 personal loans.
//
// Every date follows from the first day of the schedules' first month: the tests and the
// benchmark use 1 January 2011, the sample document a month near the day it is made. The same
// start gives the same records, in the same order, with the same values.

#include "platform/Day.h"

namespace vz {

class Context;

namespace household {

struct ReferenceHousehold {
    static constexpr int kAccounts = 3;
    static constexpr int kIncomes = 2;
    static constexpr int kBudgets = 2; // besides each account's primary budget
    static constexpr int kExpenses = 40;
    static constexpr int kCardExpenses = 4;
    static constexpr int kTransfers = 2;
    static constexpr int kDebts = 20;

    // 1 January 2011, the start of the tests and the benchmark.
    static Day referenceStart();
};

// Builds the household into the context (usually a new document's) from 1 January 2011, its
// opening balances dated 31 December 2010.
void buildReferenceHousehold(Context& context);
// The same from `start` (the first day of a month), its opening balances dated `opened`.
void buildReferenceHousehold(Context& context, Day start, Day opened);

} // namespace household
} // namespace vz
