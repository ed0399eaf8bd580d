#pragma once
// The delimited text format of the dataset exchange: one record a line, every
// value in double quotes with inner quotes doubled, binary and memo contents
// in a side file with only their sizes in the line. Plain functions, so the
// format can be checked without a dataset.

#include <QByteArray>
#include <QString>
#include <QStringList>

// Split at every delimiter outside double quotes (a quote toggles the quoted
// state); each part trimmed; a part that begins with a quote loses its first
// and last character and every doubled quote inside becomes one.
QStringList p_SplitLine(const QString& line, QChar delimiter);
QString p_Unquote(const QString& part);
QString p_QuoteField(const QString& value);
QString p_JoinLine(const QStringList& values, QChar delimiter);

// Cut from the last "." of the whole path on (the side file of c:\a.b\data is
// c:\a.mem); a path without "." stays whole.
QString p_StripExt(const QString& path);
// p_StripExt + "." + ext.
QString p_ChangeExt(const QString& path, const QString& ext);

// The line number in front of the first "." of an error entry ("12. Údaj: ..."
// gives 12); 0 when there is no "." or no number in front of it.
int p_LineNoOf(const QString& entry);

// Comma text as the entry lists are passed around: entries that hold a comma,
// a quote, a blank or a line break are double-quoted with quotes doubled.
QString p_ToCommaText(const QStringList& entries);
QStringList p_FromCommaText(const QString& text);

// The records of a whole file: split at line ends (CR LF or LF) that stand
// outside double quotes, so a quoted value holding line breaks stays one
// record. The trailing line end of the file makes no empty record. A quote
// left open swallows the rest of the file into its record; pUnclosedRecord
// (when given) then receives that record's index, otherwise -1.
QStringList p_SplitRecords(const QString& text, qsizetype* pUnclosedRecord = nullptr);

// The decimal separator of a number text adjusted to the locale's: a ","
// becomes "." when the locale uses ".", a "." becomes "," when it uses ",".
QString p_AdjustDecimalSeparator(const QString& text, QChar localeSeparator);
