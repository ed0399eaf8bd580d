#pragma once
// Small guards every test binary uses: a private temporary folder and
// environment variables restored on scope exit.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace qdtest {

// A fresh folder below the build tree's scratch area (or TMPDIR), removed
// when the object goes away unless QD_KEEP_TEST_DIRS is set.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const QString& path() const { return path_; }
    QString file(const QString& name) const { return path_ + "/" + name; }

private:
    QString path_;
};

class ScopedEnv {
public:
    ScopedEnv(const char* name, const QString& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// The embedded engine's lock files of one child process that a test may kill
// (SIGKILL) while it uses the engine, in a fresh folder of the child's own.
// The engine never recovers its shared user-mapping mutex from a process
// killed while holding it (during an attach): every later attach with that
// lock folder hangs, the test's own checks after the kill too if the child
// shared the test's folder. Only for a child whose database files the test
// process does not have open while the child runs: two engines with
// different lock folders must never have one file open at once.
class OwnEngineLocks {
public:
    // pBase with FIREBIRD_LOCK naming the folder.
    QProcessEnvironment environment(
        QProcessEnvironment pBase = QProcessEnvironment::systemEnvironment()) const;

private:
    TempDir dir_;
};

// Folder where tests leave screenshots and other artefacts for people.
QString artifactDir();

// Path of a file under the source tree.
QString sourcePath(const QString& relative);

// Writes data to path, creating its folders; fails the calling test when the
// file cannot be opened.
void writeFile(const QString& path, const QByteArray& data);

// The file's bytes, "<missing>" when it cannot be read.
QByteArray readFile(const QString& path);

// Writes text as UTF-8 for a helper that is not a test itself; throws
// std::runtime_error when the file cannot be opened.
void writeTextFile(const QString& path, const QString& text);

// Asks pDone every 20 ms until it says yes (true) or pMs have passed (false).
bool waitFor(const std::function<bool()>& pDone, int pMs);

} // namespace qdtest
