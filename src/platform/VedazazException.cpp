/*
 * Builds the reason texts and user-info dictionaries of the program's exceptions and passes them
 * to the PlatformException constructor. The factories return a filled exception rather than throw
 * it, so throwing is left to the caller, while raise() throws at once. formatReason() fills the
 * reason templates.
 */
#include "platform/VedazazException.h"

namespace vz {

VedazazException::VedazazException(QString reason, ValueMap userInfo)
    : PlatformException(QString::fromLatin1(kName), std::move(reason), std::move(userInfo)) {}

VedazazException::VedazazException(QString name, QString reason, ValueMap userInfo)
    : PlatformException(std::move(name), std::move(reason), std::move(userInfo)) {}

VedazazException::VedazazException(QString name, QString reason, ValueMap userInfo, QByteArray what)
    : PlatformException(std::move(name), std::move(reason), std::move(userInfo), std::move(what)) {}

void VedazazException::raise(QString reason, ValueMap userInfo) {
    throw VedazazException(std::move(reason), std::move(userInfo));
}

OutOfMoneyException OutOfMoneyException::overdrawn(const Decimal& accountBalance, const Decimal& withdrawal,
                                                   const Decimal& shortfall, const Day& date) {
    // A run short of money refuses thousands of times: the texts are made once.
    static const QString reason = QString::fromLatin1(reasons::kAccountOverdrawn);
    static const QByteArray what = (QString::fromLatin1(kName) + QStringLiteral(": ") + reason).toUtf8();
    // The entries go in in key order, each at the end: one comparison each, no search.
    ValueMap userInfo;
    // The order is accountBalance, amount, date, withdraw, withdrawal. A new key belongs at its
    // sorted place, or its hint is wrong and the insert must search.
    userInfo.emplace_hint(userInfo.end(), kAccountBalanceKey, Value(accountBalance));
    userInfo.emplace_hint(userInfo.end(), kAmountKey, Value(shortfall));
    userInfo.emplace_hint(userInfo.end(), kDateKey, Value(date));
    userInfo.emplace_hint(userInfo.end(), kWithdrawKey, Value(withdrawal));
    userInfo.emplace_hint(userInfo.end(), kWithdrawalKey, Value(withdrawal));
    return OutOfMoneyException(reason, std::move(userInfo), what);
}

ChargeException ChargeException::notEnoughCredit(const Decimal& amount, const QString& amountText,
                                                 const QString& debtName, const Decimal& availableCredit,
                                                 const QString& availableCreditText) {
    // The texts must follow the order of the placeholders in the reason: amount, debt name,
    // credit. A charge of 120 against 100 available records an overcharge of 20.
    return ChargeException(
        formatReason(reasons::kChargeNotEnoughCredit, {amountText, debtName, availableCreditText}),
        ValueMap{{kAvailableCreditKey, Value(availableCredit)},
                 {kAmountKey, Value(amount)},
                 {kOverchargeKey, Value(amount - availableCredit)},
                 {kAccountKey, Value(debtName)}});
}

QString formatReason(const char* format, std::initializer_list<QString> args) {
    const QString text = QString::fromUtf8(format);
    QString out;
    out.reserve(text.size() + 32);
    auto next = args.begin();
    // Only the format is scanned, never the inserted text, so a debt name that contains %@ stays
    // as it is.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'%' && i + 1 < text.size()) {
            // Once the arguments run out, the % and the @ are copied one after the other by the
            // last line of the loop. Arguments left over are ignored.
            if (text[i + 1] == u'@' && next != args.end()) {
                out += *next++;
                ++i;
                continue;
            }
            if (text[i + 1] == u'%') {
                out += u'%';
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

} // namespace vz
