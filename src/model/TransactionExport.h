#pragma once
// How a ledger transaction leaves the system as text: a row of the tab-delimited export of
// the ledger's transactions (through the shared export table, entity "Transaction") and a
// QIF record, which the ledger writes into a QIF file with the records of payment sources
// and envelopes.
//
// A QIF record keeps every value on its own line: a CR, LF or CRLF inside a name or memo
// becomes one blank, so no line of a record can start with "^" and end it early. Amounts are
// plain decimal text (12.5, not 12.50). The split lines sit inside the record and add up to
// its amount:
// - a transaction's own splits (by "order") are written when they add up to its amount,
//   negated exactly when the amount is (outgoing types);
// - a transfer between two envelopes of one payment source is written with amount 0 and one
//   split line for each side, so the account's total is unchanged;
// - a transfer or payment to another payment source names it as the category ("[Visa]"), so
//   a reader books the money into that account; a payment's escrow and fee parts are split
//   lines of their own beside the part that reaches the debt.
// An Invalid transaction counts in no balance and has no record.

#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "platform/store/SortDescriptor.h"

namespace vz {

class ManagedTransactionObject;

namespace transaction_export {

// "Transactions".
QString exportSectionHeader();
// "Cleared", "Date", "Check #", "Transaction", "Event", "Funding Source", "Action",
// "Target Account", "Amount".
QStringList exportHeaders();
// "date" ascending (the print order).
SortDescriptors exportSortDescriptors();
// The nine columns of a transaction, a missing value as the empty string; none when the
// document's "archivedItemsFilter" is 0 (or there is no document) and the transaction's
// envelope or its payment source is archived.
std::optional<QStringList> exportColumns(const ManagedTransactionObject& transaction);
// One row of the columns; no row when there are none.
std::vector<QStringList> exportRows(const ManagedTransactionObject& transaction);

// The QIF record of the transaction; empty for an Invalid one.
QString qifString(const ManagedTransactionObject& transaction);
// The "%d" text of a check number; none for none.
std::optional<QString> checkNumberStringFromNumber(const std::optional<std::int64_t>& number);

} // namespace transaction_export

} // namespace vz
