/*
 * Builds the part source table for the kind named in the settings and hands it out already
 * initialized. The kind is looked up in a small list of maker functions, so a new kind needs a
 * maker and a line in that list. Callers get null for an unlisted kind, for lack of memory and for
 * a refused Initialize alike.
 */
#include "Zelvora/source/PartSourceTableFactory.h"

#include <new>

#include "Zelvora/source/CacheDirectory.h"
#include "Zelvora/source/HttpPartSourceTable.h"
#include "Zelvora/source/LocalPartSourceTable.h"

namespace {

std::unique_ptr<PartSourceTable> MakeLocalTable(const PartSourceTableSettings&) {
    return std::unique_ptr<PartSourceTable>(new (std::nothrow) LocalPartSourceTable());
}

std::unique_ptr<PartSourceTable> MakeHttpTable(const PartSourceTableSettings& settings) {
    auto* table = new (std::nothrow) HttpPartSourceTable();
    if (table) {
        // Set here because Initialize, which runs after the maker returns, may already need them.
        table->httpBlockKiB = settings.httpBlockKiB;
        table->httpBlockCount = settings.httpBlockCount;
        table->cancel = settings.cancel;
    }
    return std::unique_ptr<PartSourceTable>(table);
}

struct TableKind {
    PartSourceKind kind;
    std::unique_ptr<PartSourceTable> (*make)(const PartSourceTableSettings& settings);
};

// Every kind of part source, once.
constexpr TableKind kTableKinds[] = {
    {PartSourceKind::LocalFile, MakeLocalTable},
    {PartSourceKind::Http, MakeHttpTable},
};

}  // namespace

std::unique_ptr<PartSourceTable> CreatePartSourceTable(const PartSourceTableSettings& settings) {
    for (const TableKind& entry : kTableKinds) {
        if (entry.kind != settings.kind) continue;
        std::unique_ptr<PartSourceTable> table = entry.make(settings);
        // The cache directory is created only once a table exists to own it; if Initialize
        // refuses, both go together.
        if (!table || table->Initialize(CreateCacheDirectory(settings.cacheDirectory)) !=
                          PartTableResult::Success)
            return nullptr;
        return table;
    }
    return nullptr;
}
