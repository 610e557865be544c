#pragma once
// Listing the records of any entity as tab export text or HTML print tables.
//
// An exportable entity plugs in on two sides:
// - its record class implements ExportRowSource (the rows of one record), or its
//   registration names a function that gives them (exportRows);
// - its class side (section header, column headers, print order) is registered under the
//   record class name with VZ_REGISTER_EXPORT_TABLE; the class must declare
//     static QString exportSectionHeader();
//     static QStringList exportHeaders();
//     static SortDescriptors exportSortDescriptors();
// An entity without a registration of its own uses the one of its nearest parent entity; an
// entity with none at all raises AbstractMethodException when it is listed, as does a record
// that has no rows to give.

#include <vector>

#include <QString>
#include <QStringList>

#include "platform/store/Predicate.h"
#include "platform/store/SortDescriptor.h"

namespace vz {

class Context;
class EntityDescription;
class ManagedObject;

// The rows of one record, each an array of strings.
class ExportRowSource {
public:
    virtual ~ExportRowSource() = default;
    virtual std::vector<QStringList> exportRows() const = 0;
};

// The class side of an entity's export table.
struct ExportTableClass {
    QString (*exportSectionHeader)() = nullptr;
    QStringList (*exportHeaders)() = nullptr;
    SortDescriptors (*exportSortDescriptors)() = nullptr;
    // The rows of one record, for a class whose records are no ExportRowSource; null: ask
    // the record.
    std::vector<QStringList> (*exportRows)(const ManagedObject& record) = nullptr;
};

// Registers (or replaces) the table of a record class. Runs during static initialisation.
void registerExportTableClass(const QString& className, const ExportTableClass& table);
// The table of an entity: its class's, else that of the nearest parent entity's class; null
// when none.
const ExportTableClass* exportTableClassForEntity(const EntityDescription& entity);

// The tab export text of an entity's records that satisfy the predicate, in "order": the
// section header line (when wanted), the header line, one line per row.
QString allExportStringForEntity(const QString& entityName, Context* context, bool withSectionHeader = true,
                                 const Predicate& predicate = Predicate());
// The HTML print tables of an entity's records that satisfy the predicate, in the entity's
// print order.
QString allPrintStringForEntity(const QString& entityName, Context* context,
                                const Predicate& predicate = Predicate());

namespace detail {
struct ExportTableRegistrar {
    ExportTableRegistrar(const char* className, const ExportTableClass& table) {
        registerExportTableClass(QString::fromUtf8(className), table);
    }
};
} // namespace detail

} // namespace vz

#define VZ_REGISTER_EXPORT_TABLE_CONCAT2(a, b) a##b
#define VZ_REGISTER_EXPORT_TABLE_CONCAT(a, b) VZ_REGISTER_EXPORT_TABLE_CONCAT2(a, b)
// In a record class's .cpp file: registers the class side of its export table.
#define VZ_REGISTER_EXPORT_TABLE(className, Class)                                                           \
    namespace {                                                                                              \
    const ::vz::detail::ExportTableRegistrar VZ_REGISTER_EXPORT_TABLE_CONCAT(vzExportTable_, __LINE__)(      \
        className, ::vz::ExportTableClass{&Class::exportSectionHeader, &Class::exportHeaders,                \
                                          &Class::exportSortDescriptors});                                   \
    }
