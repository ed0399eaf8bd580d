#include "upgrade/Stubs.h"

bool p_RepairBeforeUpgrade(qd::fb::Database&, int)
{
    return true;
}

bool p_UpdateAfterUpgrade(qd::fb::Database&, int)
{
    return true;
}

bool p_RebuildImportDb()
{
    return true;
}
