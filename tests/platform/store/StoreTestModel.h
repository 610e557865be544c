#pragma once
// A small model for the object store's own tests: accounts own budgets (cascade), budgets
// hold transactions (nullify), a transaction may point one way at a tag, a budget's
// "keeper" denies deleting it while set.

#include <memory>

#include "platform/store/ModelDescription.h"

namespace vz::storetest {

inline std::unique_ptr<const ManagedObjectModel> makeStoreTestModel() {
    using T = AttributeType;
    ModelBuilder b(1);
    b.entity("Item", "ManagedObject")
        .setAbstract()
        .attribute("name", T::String)
        .attribute("order", T::Integer32);
    b.entity("Account", "ManagedObject", "Item")
        .attribute("balance", T::Decimal, Value(Decimal(0)))
        .toMany("budgets", "Budget", "account", DeleteRule::Cascade);
    b.entity("Budget", "ManagedObject", "Item")
        .attribute("amount", T::Decimal, Value(Decimal(0)))
        .attribute("scratch", T::Integer32, {}, EntityBuilder::kTransient)
        .toOne("account", "Account", "budgets")
        .toMany("transactions", "Txn", "envelope")
        .toOne("keeper", "Tag", "kept", DeleteRule::Deny);
    b.entity("Txn", "ManagedObject")
        .attribute("amount", T::Decimal)
        .attribute("date", T::Day)
        .attribute("memo", T::String, {}, EntityBuilder::kRequired)
        .toOne("envelope", "Budget", "transactions")
        .toOne("tag", "Tag", "");
    b.entity("Tag", "ManagedObject").attribute("name", T::String).toOne("kept", "Budget", "keeper");
    b.fetchRequestTemplate("bigBudgets", "Budget",
                           std::make_shared<TemplatePredicate>(
                               TemplatePredicate::compare(TemplateOperand::keyPath("amount"),
                                                          TemplatePredicate::Operator::GreaterOrEqual,
                                                          TemplateOperand::variable("MIN"))));
    return b.build();
}

} // namespace vz::storetest
