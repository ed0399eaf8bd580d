#include "testenv.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>

namespace qdtest {

TempDir::TempDir()
{
    QString base = QString::fromUtf8(QD_BINARY_DIR) + "/test-tmp";
    QDir().mkpath(base);
    QTemporaryDir t(base + "/t-XXXXXX");
    t.setAutoRemove(false);
    path_ = t.path();
}

TempDir::~TempDir()
{
    if (!std::getenv("QD_KEEP_TEST_DIRS"))
        QDir(path_).removeRecursively();
}

ScopedEnv::ScopedEnv(const char* name, const QString& value) : name_(name)
{
    if (const char* v = std::getenv(name))
        old_ = v;
    setenv(name, value.toUtf8().constData(), 1);
}

ScopedEnv::~ScopedEnv()
{
    if (old_)
        setenv(name_.c_str(), old_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

QString artifactDir()
{
    QString dir;
    if (const char* v = std::getenv("QD_TEST_ARTIFACTS"))
        dir = QString::fromUtf8(v);
    else
        dir = QString::fromUtf8(QD_BINARY_DIR) + "/test-artifacts";
    QDir().mkpath(dir);
    return dir;
}

QString sourcePath(const QString& relative)
{
    return QString::fromUtf8(QD_SOURCE_DIR) + "/" + relative;
}

} // namespace qdtest
