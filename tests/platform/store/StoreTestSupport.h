#pragma once
// Shared pieces of the persistent store tests: a small model with every attribute type,
// record builders and comparisons.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/store/ModelDescription.h"
#include "platform/store/PersistentStore.h"
#include "platform/store/StoreTypes.h"

namespace vz::storetest {

// "Item" (every attribute type, a transient, a to-one with inverse and a one-way to-one),
// its sub-entity "SpecialItem", and "Owner" with the to-many side.
inline const ManagedObjectModel& kitchenModel() {
    static const std::unique_ptr<const ManagedObjectModel> model = [] {
        using T = AttributeType;
        ModelBuilder b(4);
        b.entity("Item", "ItemClass")
            .attribute("i16", T::Integer16)
            .attribute("i32", T::Integer32)
            .attribute("i64", T::Integer64)
            .attribute("dec", T::Decimal)
            .attribute("dbl", T::Double)
            .attribute("flt", T::Float)
            .attribute("str", T::String)
            .attribute("flag", T::Boolean)
            .attribute("when", T::Date)
            .attribute("day", T::Day)
            .attribute("bytes", T::Binary)
            .attribute("archive", T::Transformable)
            .attribute("scratch", T::Integer32, {}, EntityBuilder::kTransient)
            .toOne("owner", "Owner", "items")
            .toOne("friend", "Item", {});
        b.entity("SpecialItem", "SpecialItemClass", "Item").attribute("extra", T::String);
        b.entity("Owner", "OwnerClass")
            .attribute("name", T::String)
            .toMany("items", "Item", "owner", DeleteRule::Cascade);
        return b.build();
    }();
    return *model;
}

inline StoredRecord record(const char* entity, std::int64_t id, std::map<QString, Value> attributes = {},
                           std::map<QString, std::vector<ObjectId>> relationships = {}) {
    StoredRecord r;
    r.entity = QString::fromUtf8(entity);
    r.id = ObjectId{id};
    r.attributes = std::move(attributes);
    r.relationships = std::move(relationships);
    return r;
}

inline std::vector<ObjectId> ids(std::initializer_list<std::int64_t> values) {
    std::vector<ObjectId> out;
    for (std::int64_t v : values)
        out.push_back(ObjectId{v});
    return out;
}

// Readable form of a record set for comparisons: one line per record in identifier order,
// keys sorted, decimals with their raw bits so that 5.00 and 5 differ.
inline std::string describe(const std::vector<StoredRecord>& records) {
    std::vector<const StoredRecord*> sorted;
    for (const StoredRecord& r : records)
        sorted.push_back(&r);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const StoredRecord* a, const StoredRecord* b) { return a->id < b->id; });
    QStringList lines;
    for (const StoredRecord* p : sorted) {
        const StoredRecord& r = *p;
        QString line = QStringLiteral("%1#%2").arg(r.entity).arg(r.id.value);
        for (const auto& [key, value] : r.attributes) {
            line += QStringLiteral(" %1=%2").arg(key, value.debugText());
            if (const auto d = value.toDecimal(); d && value.type() == Value::Type::Decimal)
                line += QStringLiteral("[%1:%2]").arg(d->rawHigh(), 0, 16).arg(d->rawLow(), 0, 16);
        }
        for (const auto& [key, targets] : r.relationships) {
            QStringList t;
            for (ObjectId id : targets)
                t.append(QString::number(id.value));
            line += QStringLiteral(" %1->[%2]").arg(key, t.join(QLatin1Char(',')));
        }
        lines.append(line);
    }
    return lines.join(QLatin1Char('\n')).toStdString();
}

// Every record of a store in the keyed form saves take: stored values that are not nil and
// to-one targets (to-many lists are the loading context's to fill).
inline std::vector<StoredRecord> loadAll(PersistentStore& store) {
    std::vector<StoredRecord> out;
    store.loadRecords([&](LoadedRecord& loaded) {
        StoredRecord& r = out.emplace_back();
        r.entity = loaded.entity->name();
        r.id = loaded.id;
        for (const AttributeDescription* a : loaded.entity->attributes())
            if (const Value& v = loaded.attributes[static_cast<std::size_t>(a->index())]; !v.isNull())
                r.attributes.emplace(a->name(), v);
        for (const RelationshipDescription* rel : loaded.entity->relationships())
            if (const ObjectId t = loaded.targets[static_cast<std::size_t>(rel->index())]; !t.isNull())
                r.relationships.emplace(rel->name(), std::vector<ObjectId>{t});
    });
    return out;
}

inline QByteArray fileBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Runs raw SQL on a file outside the store (another program's view of it).
inline void rawExec(const QString& path, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

inline std::int64_t rawInteger(const QString& path, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    std::int64_t v = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        v = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return v;
}

} // namespace vz::storetest
