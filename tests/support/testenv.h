#pragma once
// Small guards every test binary uses: a private temporary folder and
// environment variables restored on scope exit.

#include <QByteArray>
#include <QString>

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

} // namespace qdtest
