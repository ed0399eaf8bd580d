/*
 * Throws a library exception from a struct with no fv field, so its frames count as foreign.
 */
#include "frames.h"

#include "all/QDfunc/qdexception.h"

struct ForeignRunner {
    int count = 0;
    void run();
};

void ForeignRunner::run() { throw qd::Exception(QStringLiteral("foreign %1").arg(count)); }

void throwFromForeignClass()
{
    ForeignRunner runner;
    runner.run();
}
