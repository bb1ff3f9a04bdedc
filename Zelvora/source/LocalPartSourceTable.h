// The part source table for local part files: its opening hook opens the
// part's file (by path, else through the part's access token) and keeps a
// LocalFileDataSource in the slot; closing destroys that source.
#pragma once

#include "Zelvora/source/PartSourceTable.h"

class LocalPartSourceTable : public PartSourceTable {
public:
    LocalPartSourceTable();
    // Closes every slot that still has a source.
    ~LocalPartSourceTable() override;

protected:
    bool OpenPartSource(int32_t index) override;
    bool ClosePartSource(int32_t index) override;
};
