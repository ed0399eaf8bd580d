/*
 * Reads and rewrites INI files as a list of lines, each keeping its raw text next to the section
 * or key name and value parsed from it. Every public call loads the whole file afresh through load
 * and finds a section's line range with findSection. Writes then edit, insert or erase lines and
 * hand the list to save, which rebuilds the file from the raw texts. No state is kept between
 * calls but the file name and options, so each read sees what the last write left on disk.
 */
#include "platform/registry/inifile.h"

#include "platform/files/atomicfile.h"
#include "platform/files/files.h"
#include "platform/text/qdtext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

namespace qd::platform {

namespace {

// These three bytes are skipped before decoding, and written back in front of the text when the
// file had them.
const QByteArray kUtf8Bom("\xEF\xBB\xBF");

enum class LineKind { Other, Section, Key };

// raw is what save writes back, so lines a call does not edit keep their exact text, comments and
// spacing included.
struct Line {
    QString raw;
    LineKind kind = LineKind::Other;
    QString name;  // section or key name, trimmed
    QString value; // key value, trimmed and unquoted
};

// bom records whether the file began with the UTF-8 mark, so save keeps UTF-8 for that file
// whatever the options say.
struct Document {
    std::vector<Line> lines;
    bool bom = false;
    bool exists = false;
};

// The second test catches names that match only after full case folding, where compare alone does
// not; the size check skips folding for names of different length.
bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0
           || (a.size() == b.size() && a.toCaseFolded() == b.toCaseFolded());
}

// Only one pair of matching quotes is removed: "\"a b\"" gives a b, while "'a\"" stays as it is.
QString unquote(const QString& v)
{
    if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\'')))
        return v.mid(1, v.size() - 2);
    return v;
}

// A header name runs to the first "]", or to the line's end when there is none, so "[ Main ] x"
// names Main. Key lines before the first header, blank lines and ";" comments are Other and are
// never found as keys.
Line classify(const QString& raw, bool inSection)
{
    Line line{raw, LineKind::Other, {}, {}};
    const QString t = raw.trimmed();
    if (t.startsWith('[')) {
        const int close = t.indexOf(']');
        line.kind = LineKind::Section;
        line.name = (close < 0 ? t.mid(1) : t.mid(1, close - 1)).trimmed();
        return line;
    }
    if (!inSection || t.isEmpty() || t.startsWith(';'))
        return line;
    const int eq = t.indexOf('=');
    if (eq <= 0)
        return line;
    line.kind = LineKind::Key;
    line.name = t.left(eq).trimmed();
    line.value = unquote(t.mid(eq + 1).trimmed());
    if (line.name.isEmpty())
        line.kind = LineKind::Other;
    return line;
}

// A file that is not valid WIN1250 throws the conversion's EncodingError with the file name put in
// front; a missing file gives an empty document.
Document load(const QString& fileName, IniFile::Encoding encoding)
{
    Document doc;
    QFile file(fileName);
    if (!QFileInfo(fileName).isFile() || !file.open(QIODevice::ReadOnly))
        return doc; // a missing (or unreadable) file reads as empty, like the Windows functions
    doc.exists = true;
    QByteArray bytes = file.readAll();
    QString text;
    if (bytes.startsWith(kUtf8Bom)) {
        doc.bom = true;
        text = QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);
    } else if (encoding == IniFile::Encoding::Utf8) {
        text = QString::fromUtf8(bytes);
    } else {
        try {
            text = qd::text::fromWin1250(bytes);
        } catch (const qd::text::EncodingError& e) {
            throw qd::text::EncodingError("Soubor " + fileName.toStdString() + ": " + e.what());
        }
    }
    if (text.isEmpty())
        return doc;
    // A final newline leaves an empty last piece, dropped so a rewrite adds no blank line; "\r" is
    // chopped so LF and CR LF files parse alike.
    QStringList raws = text.split('\n');
    if (raws.back().isEmpty())
        raws.removeLast();
    bool inSection = false;
    for (QString& raw : raws) {
        if (raw.endsWith('\r'))
            raw.chop(1);
        Line line = classify(raw, inSection);
        if (line.kind == LineKind::Section)
            inSection = true;
        doc.lines.push_back(std::move(line));
    }
    return doc;
}

// [begin, end) of the first section with that name; begin is the header line.
std::optional<std::pair<std::size_t, std::size_t>> findSection(const Document& doc, const QString& section)
{
    // Only the first of several sections with one name counts, so reads and single-key writes
    // never see keys of later duplicates.
    for (std::size_t i = 0; i < doc.lines.size(); ++i) {
        if (doc.lines[i].kind != LineKind::Section || !sameName(doc.lines[i].name, section))
            continue;
        // The range ends at the next header, comments and blanks included: with headers at 0 and 5
        // it is [0, 5).
        std::size_t end = i + 1;
        while (end < doc.lines.size() && doc.lines[end].kind != LineKind::Section)
            ++end;
        return std::make_pair(i, end);
    }
    return std::nullopt;
}

const Line* findKey(const Document& doc, const QString& section, const QString& key)
{
    const auto range = findSection(doc, section);
    if (!range)
        return nullptr;
    for (std::size_t i = range->first + 1; i < range->second; ++i)
        if (doc.lines[i].kind == LineKind::Key && sameName(doc.lines[i].name, key))
            return &doc.lines[i];
    return nullptr;
}

void save(const QString& fileName, const Document& doc, const IniFile::Options& options)
{
    // Every line gets CR LF, the last one too, so a rewritten file always ends with a line end.
    QString text;
    for (const Line& line : doc.lines) {
        text += line.raw;
        text += QStringLiteral("\r\n");
    }
    QByteArray bytes;
    try {
        if (doc.bom)
            bytes = kUtf8Bom + text.toUtf8();
        else if (options.encoding == IniFile::Encoding::Utf8)
            bytes = text.toUtf8();
        else
            bytes = qd::text::toWin1250(text);
    } catch (const qd::text::EncodingError& e) {
        // Conversion and write failures are both rethrown as IniError, so callers catch one type.
        throw IniError(QStringLiteral("Do souboru %1 nelze zapsat znak, který kódování WIN1250 neumí: %2")
                           .arg(QDir::toNativeSeparators(fileName), QString::fromUtf8(e.what()))
                           .toStdString());
    }
    try {
        writeFileAtomically(fileName, bytes, options.newFileMode, true);
    } catch (const FilesError& e) {
        throw IniError(e.what());
    }
}

// Rejects names that would not read back as themselves: a "=" in a key splits the line earlier, a
// "]" ends a header early, a line break starts a new line.
void checkName(const QString& what, const QString& name, const QString& fileName, bool isKey)
{
    if (name.contains('\n') || name.contains('\r') || (isKey && name.contains('=')) || (!isKey && name.contains(']')))
        throw IniError(QStringLiteral("Neplatný %1 \"%2\" v souboru %3.")
                           .arg(what, name, QDir::toNativeSeparators(fileName))
                           .toStdString());
}

} // namespace

IniFile::IniFile(QString fileName) : fileName_(std::move(fileName)) {}

IniFile::IniFile(QString fileName, Options options) : fileName_(std::move(fileName)), options_(options) {}

// "key=" gives an empty string, not nullopt, so ReadString then returns "" rather than def.
std::optional<QString> IniFile::ReadValue(const QString& section, const QString& key) const
{
    const Document doc = load(fileName_, options_.encoding);
    if (const Line* line = findKey(doc, section, key))
        return line->value;
    return std::nullopt;
}

QString IniFile::ReadString(const QString& section, const QString& key, const QString& def) const
{
    return ReadValue(section, key).value_or(def);
}

int IniFile::ReadInteger(const QString& section, const QString& key, int def) const
{
    const auto v = ReadValue(section, key);
    if (!v || v->isEmpty())
        return def;
    QString s = *v;
    bool negative = false;
    if (s.startsWith('-') || s.startsWith('+')) {
        negative = s.startsWith('-');
        s.remove(0, 1);
    }
    int base = 10;
    if (s.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        s.remove(0, 2);
        base = 16;
    } else if (s.startsWith('$')) {
        s.remove(0, 1);
        base = 16;
    }
    if (s.isEmpty())
        return def;
    // isDigit also accepts non-ASCII digits; the code-point test rejects them before toLongLong
    // sees them.
    for (QChar c : s)
        if (!(c.isDigit() || (base == 16 && QStringLiteral("abcdefABCDEF").contains(c))) || c.unicode() > 127)
            return def;
    bool ok = false;
    const qlonglong n = s.toLongLong(&ok, base);
    if (!ok)
        return def;
    // Example: "$FFFFFFFF" is base 16 with n = 4294967295, not negative and within 32 bits, so its
    // pattern gives -1. "-0x10" gives -16 through the range check; "0x1FFFFFFFF" exceeds both and
    // gives def.
    const qlonglong signedValue = negative ? -n : n;
    // Hexadecimal reads as the 32-bit pattern it spells ($FFFFFFFF is -1).
    if (base == 16 && !negative && n <= 0xFFFFFFFFLL)
        return int(std::uint32_t(n));
    if (signedValue < INT32_MIN || signedValue > INT32_MAX)
        return def;
    return int(signedValue);
}

// Any nonzero number is true; a word such as "yes" is no number and gives def.
bool IniFile::ReadBool(const QString& section, const QString& key, bool def) const
{
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

// Names and value are checked before the file is read, so a rejected call neither reads nor
// writes. A value " x " is written as given but reads back trimmed as x.
void IniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    checkName(QStringLiteral("název sekce"), section, fileName_, false);
    checkName(QStringLiteral("klíč"), key, fileName_, true);
    if (value.contains('\n') || value.contains('\r'))
        throw IniError(QStringLiteral("Hodnota klíče %1 pro soubor %2 obsahuje konec řádku.")
                           .arg(key, QDir::toNativeSeparators(fileName_))
                           .toStdString());
    Document doc = load(fileName_, options_.encoding);
    const auto range = findSection(doc, section);
    // A missing section is appended with its key at the file's end; a missing file is created this
    // way, with the mode from the options.
    if (!range) {
        doc.lines.push_back(Line{QStringLiteral("[") + section + QStringLiteral("]"), LineKind::Section, section, {}});
        doc.lines.push_back(Line{key + QStringLiteral("=") + value, LineKind::Key, key, value});
        save(fileName_, doc, options_);
        return;
    }
    std::size_t lastKey = range->first;
    for (std::size_t i = range->first + 1; i < range->second; ++i) {
        Line& line = doc.lines[i];
        if (line.kind != LineKind::Key)
            continue;
        if (sameName(line.name, key)) {
            // The line is rebuilt from the trimmed name: the name's spelling in the file stays,
            // but blanks around "=" and the old quoting go.
            line.raw = line.name + QStringLiteral("=") + value;
            line.value = value;
            save(fileName_, doc, options_);
            return;
        }
        lastKey = i;
    }
    // A new key goes after the section's last key, ahead of the blank lines
    // that separate it from the next section.
    std::size_t at = lastKey + 1;
    // With no key in the section, the key goes at its end, back over trailing blanks. Example:
    // header at 2, blank at 3, next header at 4: range [2, 4), at starts at 4 and steps back to 3,
    // right below the header. A comment there is not blank, so the key goes after it.
    if (lastKey == range->first) {
        at = range->second;
        while (at > range->first + 1 && doc.lines[at - 1].raw.trimmed().isEmpty())
            --at;
    }
    doc.lines.insert(doc.lines.begin() + std::ptrdiff_t(at), Line{key + QStringLiteral("=") + value, LineKind::Key, key, value});
    save(fileName_, doc, options_);
}

void IniFile::WriteInteger(const QString& section, const QString& key, int value)
{
    WriteString(section, key, QString::number(value));
}

void IniFile::WriteBool(const QString& section, const QString& key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool IniFile::SectionExists(const QString& section) const
{
    return findSection(load(fileName_, options_.encoding), section).has_value();
}

bool IniFile::ValueExists(const QString& section, const QString& key) const
{
    return ReadValue(section, key).has_value();
}

// Keys come from the first section of that name only; a key written twice is listed twice though
// reads find the first.
QStringList IniFile::ReadSection(const QString& section) const
{
    const Document doc = load(fileName_, options_.encoding);
    QStringList keys;
    if (const auto range = findSection(doc, section))
        for (std::size_t i = range->first + 1; i < range->second; ++i)
            if (doc.lines[i].kind == LineKind::Key)
                keys << doc.lines[i].name;
    return keys;
}

// Sections repeated under one name, ignoring case, are listed once, spelled as the first.
QStringList IniFile::ReadSections() const
{
    const Document doc = load(fileName_, options_.encoding);
    QStringList sections;
    for (const Line& line : doc.lines) {
        if (line.kind != LineKind::Section)
            continue;
        bool seen = false;
        for (const QString& s : sections)
            seen = seen || sameName(s, line.name);
        if (!seen)
            sections << line.name;
    }
    return sections;
}

QStringList IniFile::ReadSectionValues(const QString& section) const
{
    const Document doc = load(fileName_, options_.encoding);
    QStringList values;
    if (const auto range = findSection(doc, section))
        for (std::size_t i = range->first + 1; i < range->second; ++i)
            if (doc.lines[i].kind == LineKind::Key)
                values << doc.lines[i].name + QStringLiteral("=") + doc.lines[i].value;
    return values;
}

// The loop removes every section of that name with all its lines up to the next header; nothing is
// written when none is found, so a missing file is not created.
void IniFile::EraseSection(const QString& section)
{
    Document doc = load(fileName_, options_.encoding);
    bool changed = false;
    while (const auto range = findSection(doc, section)) {
        doc.lines.erase(doc.lines.begin() + std::ptrdiff_t(range->first),
                        doc.lines.begin() + std::ptrdiff_t(range->second));
        changed = true;
    }
    if (changed)
        save(fileName_, doc, options_);
}

// Only the first matching key goes; nothing is written when the section or key is missing.
void IniFile::DeleteKey(const QString& section, const QString& key)
{
    Document doc = load(fileName_, options_.encoding);
    const auto range = findSection(doc, section);
    if (!range)
        return;
    for (std::size_t i = range->first + 1; i < range->second; ++i) {
        if (doc.lines[i].kind == LineKind::Key && sameName(doc.lines[i].name, key)) {
            doc.lines.erase(doc.lines.begin() + std::ptrdiff_t(i));
            save(fileName_, doc, options_);
            return;
        }
    }
}

} // namespace qd::platform
