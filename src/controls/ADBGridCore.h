#pragma once
// The data grid's rules without a widget or a connection: column stretching
// and resizing arithmetic, the texts typed into a hot find, the stored-layout
// key, the literal copy of the diagnostic window, the record-marking
// statements and the painters' icon maps and truth of a value; the ORDER BY
// rewrite behind a title click is in ADBGridSql. The grid and its dialogs are
// thin shells over these.
//
// Not here: anything that reads a dataset or paints (ADBGrid, the dialogs).

#include "controls/ADBGridSql.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <vector>

// ---- Column widths. A width below 0 marks a hidden column.

inline constexpr int kMinColumnWidth = 22;

// Proportional stretching of the showing columns to the client width; the
// rounding remainder is carried to the next columns so the sum comes out
// exact. Hidden columns keep their width.
std::vector<int> p_StretchWidths(const std::vector<int>& pWidths, int pClientWidth, bool pIndicator = false);

// The last showing column takes what is left of the client width; the
// widths are unchanged when it would end below 1.
std::vector<int> p_FillLastColumnWidths(
    const std::vector<int>& pWidths, int pClientWidth, bool pIndicator = false);

// A border dragged with the mouse: column pCol was pOldWidth wide and is now
// pWidths[pCol] (= pOldWidth + pDelta). The difference moves to the next
// showing column, neither ending below kMinColumnWidth; the last showing
// column cannot be resized. The result is before p_FillLastColumnWidths.
std::vector<int> p_ColumnResizedWidths(const std::vector<int>& pWidths, int pCol, int pDelta, int pOldWidth);

// ---- Sorting by rewriting the select statement: ADBGridSql.

// ---- Finding.

// Drops one leading "0", then makes ".0" into "." and ":0" into ":" so a
// typed date and a shown date compare without leading zeros
// ("05.03.2013 08:04" gives "5.3.2013 08:4").
QString p_NormalizeNumberText(const QString& pText);

// Leading zeros of an integer search ("007" looks for "7"; "0" stays).
QString p_StripLeadingZeros(const QString& pText);

enum class THotFindKind { Date, Text, Number };

// One typed character of the hot find: true and pText extended when the
// character fits the column's kind (dates: digits, "." and ":"; texts: any
// character from blank to "ž"; numbers: digits and one decimal separator
// typed as "," or "." and kept as ",").
bool p_HotFindAppend(THotFindKind pKind, QString& pText, QChar pKey);

// A title too wide for the sort column, shortened from the end until it fits
// beside the arrow together with the mark of the cut: "..." ("." for a
// right-justified title). Nothing is left when not even the mark fits.
QString p_ShortenTitle(const QString& pCaption, int pMaxWidth, bool pRightJustified,
    const std::function<int(const QString&)>& pTextWidth);

// ---- Stored layout and diagnostics.

// "frmLogged_grdLogged", with "_" + pAddName when that is not empty.
QString p_GridIdentifier(const QString& pFormName, const QString& pGridName, const QString& pAddName);

// "\r\n" + name + ": " + tabs + origin, the tabs lining up the origins.
QString p_OriginLine(const QString& pFieldName, const QString& pOrigin);
// "\r\n" + name + ": " + value, or ": <null>".
QString p_ValueLine(const QString& pName, const QVariant& pValue, const QString& pText);

// The memo lines as a source-code string literal: apostrophes doubled, each
// line in "' " ... " '", lines but the last followed by " + #13#10 + ".
QStringList p_LiteralLines(const QStringList& pLines);
// One literal line back to its text; a line without an apostrophe as it is.
QString p_UnquoteLiteralLine(const QString& pLine);

// ---- Record marking statements. Table and column names must pass
// p_IsSqlIdentifier (they come from the grid's properties); every value is a
// parameter (:UZIV, :VALUE, :VALUE2). Throw std::invalid_argument otherwise.

QString p_SelectionWhere(bool pWithKey, const QString& pKeyColumn, const QString& pRefineColumn);
QString p_SelectionInsertSql(const QString& pTable, const QString& pKeyColumn, const QString& pRefineColumn);
QString p_SelectionDeleteSql(const QString& pTable, const QString& pKeyColumn, const QString& pRefineColumn);
QString p_SelectionDeleteAllSql(const QString& pTable);
QString p_ConfirmUnmarkAllText(const QString& pTable);

// ---- Icon indexes of the cell painters (-1: no icon).

int p_MovementSignIcon(int pSign);
int p_ItemTypeIcon(const QString& pTypPol);
// pSign null: by type and phase.
int p_TypSklPohybuIndex(const QVariant& pSign, const QString& pTyp, const QString& pFaze);
int p_FazeSklPohybuIndex(const QString& pFazeOrPlatba);
// pTypSub "F", "Z", "M", "B" with pOwnSubject (ID and ID_SID equal) give
// their own icons, else the subject icon of the type pSubjectType reads
// (only then asked: it may cost a query); "O" 69, "X" 68, others -1.
int p_TypSubjektuIndex(
    const QString& pTypSub, bool pOwnSubject, const std::function<QString()>& pSubjectType);
int p_SubjectTypeIcon(const QString& pSubjectType);

// Whether a field's value counts as checked or true for a painter: a
// Boolean as it is, a number when not 0, a text only when it is "X" (the
// value the painters name; "N", "F" or "0" are texts like any other). Null
// is false.
bool p_IsTrueValue(const QVariant& pValue);
