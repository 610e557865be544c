/*
 * Turns the records of an entity into tab-separated text or HTML print tables. Record classes
 * register a table of functions under their class name; a listing finds the table through the
 * entity's class or its ancestors, asks it for headers, fetches the records and passes their rows
 * to a writer. The registry is guarded by a mutex, and missing support surfaces as an exception
 * once a header or row is requested.
 */
#include "model/EntityExport.h"

#include <mutex>

#include <QHash>

#include "model/ExportTable.h"
#include "model/ManagedVedazazObject.h"
#include "platform/Exception.h"
#include "platform/VedazazException.h"
#include "platform/store/Context.h"
#include "platform/store/ModelDescription.h"

namespace vz {

namespace {

struct Registry {
    std::mutex mutex;
    QHash<QString, ExportTableClass> tables;
};

Registry& registry() {
    // Built on first use, because registrations run during static initialisation, when an object
    // at namespace scope in this file might not exist yet.
    static Registry r;
    return r;
}

// An unknown name in a real context throws at once. A null context, or an entity without a table,
// gets the fallback table instead.
const ExportTableClass& tableOrRaise(Context* context, const QString& entityName) {
    const EntityDescription* entity = context ? context->model().entityNamed(entityName) : nullptr;
    if (context && !entity) {
        throw PlatformException(QStringLiteral("NSInvalidArgumentException"),
                                QStringLiteral("No entity named %1").arg(entityName));
    }
    const ExportTableClass* table = entity ? exportTableClassForEntity(*entity) : nullptr;
    if (!table) {
        // Its header functions raise when called, so the exception names the first one the caller
        // needed: the section header for a full text export, the column headers for a print
        // listing.
        static const ExportTableClass abstractTable{
            []() -> QString {
                AbstractMethodException::raise(
                    QString::fromLatin1(abstract_method::kActionObjectExportSectionHeader));
            },
            []() -> QStringList {
                AbstractMethodException::raise(
                    QString::fromLatin1(abstract_method::kActionObjectExportHeaders));
            },
            []() -> SortDescriptors { return ManagedVedazazObject::descriptorToSortInOrder(); }};
        return abstractTable;
    }
    return *table;
}

std::vector<QStringList> rowsOf(const ExportTableClass& table, const ManagedObject* record) {
    // A registered function takes precedence, even if the record could give its own rows.
    if (table.exportRows != nullptr) return table.exportRows(*record);
    const auto* source = dynamic_cast<const ExportRowSource*>(record);
    if (!source)
        AbstractMethodException::raise(QString::fromLatin1(abstract_method::kActionObjectExportColumns));
    return source->exportRows();
}

} // namespace

void registerExportTableClass(const QString& className, const ExportTableClass& table) {
    Registry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    r.tables.insert(className, table);
}

const ExportTableClass* exportTableClassForEntity(const EntityDescription& entity) {
    Registry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    // Starts with the entity itself, so its own registration wins over a parent's; a class
    // registered for a root entity serves every descendant without one.
    for (const EntityDescription* e = &entity; e != nullptr; e = e->superentity()) {
        const auto it = r.tables.constFind(e->className());
        if (it != r.tables.constEnd()) return &it.value();
    }
    return nullptr;
}

QString allExportStringForEntity(const QString& entityName, Context* context, bool withSectionHeader,
                                 const Predicate& predicate) {
    const ExportTableClass& table = tableOrRaise(context, entityName);
    // The table's section header is not requested when unwanted, so a class that cannot supply one
    // can still be listed without it.
    const QString section = withSectionHeader ? table.exportSectionHeader() : QString();
    TabTextWriter writer(section, table.exportHeaders(), withSectionHeader);
    if (context) {
        const auto records =
            predicate.isTruePredicate()
                ? ManagedVedazazObject::retrieveEntitiesNamed(entityName, context)
                : ManagedVedazazObject::retrieveEntitiesNamed(
                      entityName, context, predicate, ManagedVedazazObject::descriptorToSortInOrder());
        for (const ManagedObject* record : records) {
            // A record may give several rows or none, so lines need not correspond to records.
            for (const QStringList& row : rowsOf(table, record))
                writer.addRow(row);
        }
    }
    return writer.text();
}

QString allPrintStringForEntity(const QString& entityName, Context* context, const Predicate& predicate) {
    const ExportTableClass& table = tableOrRaise(context, entityName);
    const QStringList headers = table.exportHeaders();
    PrintTableWriter writer(table.exportSectionHeader(), headers);
    if (context) {
        const auto records = ManagedVedazazObject::retrieveEntitiesNamed(entityName, context, predicate,
                                                                         table.exportSortDescriptors());
        for (const ManagedObject* record : records) {
            for (const QStringList& row : rowsOf(table, record))
                writer.addRow(row);
        }
    }
    return writer.finish();
}

} // namespace vz
