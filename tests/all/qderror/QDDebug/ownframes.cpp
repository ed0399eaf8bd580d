#include "frames.h"

#include "all/QDfunc/qdexception.h"

const int kOwnThrowLine = __LINE__ + 4;
void p_ThrowFromOwnRoutine()
{
    volatile int guard = 0;
    throw qd::Exception(QStringLiteral("own routine %1").arg(guard));
}

// A class of this unit with an "fv" field makes the unit's frames the
// program's own.
struct TOwnRunner {
    int fvCount = 0;
    void run();
};

const int kOwnMethodThrowLine = __LINE__ + 3;
void TOwnRunner::run() { throw EDatabaseError(QStringLiteral("own class %1").arg(fvCount)); }

void throwFromOwnClass()
{
    TOwnRunner runner;
    runner.run();
}

void throwAtDepth(int depth)
{
    volatile int keep = depth;
    if (depth <= 0)
        throw qd::Exception(QStringLiteral("deep"));
    throwAtDepth(depth - 1);
    keep = keep + 1; // no sibling call: every level stays on the stack
}
