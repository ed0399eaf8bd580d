/*
 * Implements the shared helpers: scope guards for a scratch folder, an environment variable and a
 * private engine lock folder, plus small file, path and polling functions. Folders default to the
 * build and source trees (QD_BINARY_DIR, QD_SOURCE_DIR), and QD_TEST_ARTIFACTS overrides the
 * artefact folder.
 */
#include "testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <cstdlib>
#include <gtest/gtest.h>
#include <stdexcept>

namespace qdtest {

TempDir::TempDir()
{
    QString base = QString::fromUtf8(QD_BINARY_DIR) + "/test-tmp";
    QDir().mkpath(base);
    // Auto-removal is switched off so the folder outlives the QTemporaryDir object; the TempDir
    // destructor removes it instead.
    QTemporaryDir t(base + "/t-XXXXXX");
    t.setAutoRemove(false);
    path_ = t.path();
}

TempDir::~TempDir()
{
    // Any value of QD_KEEP_TEST_DIRS, even an empty one, keeps the folder for inspection.
    if (!std::getenv("QD_KEEP_TEST_DIRS"))
        QDir(path_).removeRecursively();
}

ScopedEnv::ScopedEnv(const char* name, const QString& value) : name_(name)
{
    // old_ stays empty for an unset variable, so the destructor unsets it again rather than
    // leaving it set to an empty string.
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

void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // ASSERT_TRUE in a void helper returns only from writeFile. The calling test is marked failed
    // but goes on running.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

QProcessEnvironment OwnEngineLocks::environment(QProcessEnvironment pBase) const
{
    pBase.insert(QStringLiteral("FIREBIRD_LOCK"), dir_.path());
    return pBase;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A file whose content is literally "<missing>" reads the same as a file that could not be
    // opened.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeTextFile(const QString& path, const QString& text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    f.write(text.toUtf8());
}

bool waitFor(const std::function<bool()>& pDone, int pMs)
{
    QElapsedTimer timer;
    timer.start();
    // pDone is asked before the clock is read, so a condition that is already true returns at
    // once. The time is checked only after a false answer.
    while (!pDone()) {
        if (timer.elapsed() > pMs)
            return false;
        QThread::msleep(20);
    }
    return true;
}

} // namespace qdtest
