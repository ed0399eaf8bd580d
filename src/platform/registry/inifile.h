#pragma once
// INI files with the semantics of the Windows profile functions: sections and
// keys match ignoring case, values are trimmed of surrounding blanks (and of
// one pair of enclosing quotes), lines starting with ";" are comments, a
// missing file, section or key gives the caller's default. Every write goes
// straight to the file (read, change one line, replace the file atomically);
// lines the write does not touch stay as they were.
//
// The family's INI files are WIN1250; a file that starts with a UTF-8
// byte-order mark is read as UTF-8 and stays UTF-8 when rewritten. A new file
// is written in the encoding of the options, with CR LF line ends.

#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace qd::platform {

class IniError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class IniFile {
public:
    enum class Encoding { Win1250, Utf8 };
    struct Options {
        Encoding encoding = Encoding::Win1250; // for files without a byte-order mark
        unsigned newFileMode = 0644;           // permissions of a file this class creates
    };

    explicit IniFile(QString fileName);
    IniFile(QString fileName, Options options);

    const QString& FileName() const { return fileName_; }

    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    std::optional<QString> ReadValue(const QString& section, const QString& key) const;
    // Decimal, "0x"/"$" hexadecimal, an optional sign; anything else gives def.
    int ReadInteger(const QString& section, const QString& key, int def) const;
    bool ReadBool(const QString& section, const QString& key, bool def) const;

    // Throw IniError when the value holds a line break, the file's encoding
    // cannot hold a character, or the file cannot be written; nothing is
    // changed then.
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    void WriteBool(const QString& section, const QString& key, bool value);

    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;
    QStringList ReadSection(const QString& section) const;       // key names, file order
    QStringList ReadSections() const;                            // section names, file order
    QStringList ReadSectionValues(const QString& section) const; // "key=value", file order

    void EraseSection(const QString& section);
    void DeleteKey(const QString& section, const QString& key);
    void UpdateFile() {} // writes are immediate

private:
    QString fileName_;
    Options options_;
};

} // namespace qd::platform
