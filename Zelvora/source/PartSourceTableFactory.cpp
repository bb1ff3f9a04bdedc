#include "Zelvora/source/PartSourceTableFactory.h"

#include <new>

#include "Zelvora/source/CacheDirectory.h"
#include "Zelvora/source/HlsPartSourceTable.h"
#include "Zelvora/source/HttpPartSourceTable.h"
#include "Zelvora/source/LocalPartSourceTable.h"

namespace {

std::unique_ptr<PartSourceTable> MakeLocalTable(const PartSourceTableSettings&) {
    return std::unique_ptr<PartSourceTable>(new (std::nothrow) LocalPartSourceTable());
}

std::unique_ptr<PartSourceTable> MakeHttpTable(const PartSourceTableSettings& settings) {
    auto* table = new (std::nothrow) HttpPartSourceTable();
    if (table) {
        table->httpBlockKiB = settings.httpBlockKiB;
        table->httpBlockCount = settings.httpBlockCount;
        table->cancel = settings.cancel;
    }
    return std::unique_ptr<PartSourceTable>(table);
}

std::unique_ptr<PartSourceTable> MakeHlsTable(const PartSourceTableSettings& settings) {
    if (!settings.hlsSegments) return nullptr;
    auto* table = new (std::nothrow)
        HlsPartSourceTable(settings.hlsSegments, settings.hlsRefresh, settings.hlsLocalAllowed);
    if (table) {
        table->httpBlockKiB = settings.httpBlockKiB;
        table->httpBlockCount = settings.httpBlockCount;
        table->reconnect = settings.reconnect;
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
    {PartSourceKind::Hls, MakeHlsTable},
};

}  // namespace

std::unique_ptr<PartSourceTable> CreatePartSourceTable(const PartSourceTableSettings& settings) {
    for (const TableKind& entry : kTableKinds) {
        if (entry.kind != settings.kind) continue;
        std::unique_ptr<PartSourceTable> table = entry.make(settings);
        if (!table || table->Initialize(CreateCacheDirectory(settings.cacheDirectory)) !=
                          PartTableResult::Success)
            return nullptr;
        return table;
    }
    return nullptr;
}
