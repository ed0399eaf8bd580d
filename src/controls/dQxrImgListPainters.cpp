/*
 * Grid cell painters that choose a picture or a text from the row being drawn. The small helpers
 * at the top read a field through TADBGrid::p_DrawValue and test whether the painted cell belongs
 * to the painter's column. A typical painter runs three checks: there is a current record, the
 * cell is in its column, and it has the fields it needs. It then maps field values to an imgList16
 * index and hands that index to p_DrawIcon. p_DrawIcon fills the cell and places the 16-pixel icon
 * relative to the column's middle. Painters that show two icons draw the first at -18 and the
 * second at +2, with no fill, so the two sit side by side.
 */
#include "controls/dQxrImgListPainters.h"

#include "controls/ADBGrid.h"
#include "controls/ADBGridCore.h"
#include "controls/dQxrImgList.h"
#include "platform/firebird/fbdataset.h"

#include <QPainter>

#include <cmath>

namespace {

// With no grid every read gives a null QVariant. text then returns an empty string and integer
// returns 0.
QVariant value(TADBGrid* grid, const qd::fb::DsField* f) { return grid ? grid->p_DrawValue(f) : QVariant(); }

QString text(TADBGrid* grid, const qd::fb::DsField* f)
{
    const QVariant v = value(grid, f);
    return v.isNull() ? QString() : v.toString();
}

int integer(TADBGrid* grid, const qd::fb::DsField* f)
{
    const QVariant v = value(grid, f);
    // Rounds half away from zero, so a stored 2.5 reads as 3 and -0.5 as -1.
    return v.isNull() ? 0 : static_cast<int>(std::lround(v.toDouble()));
}

bool isDrawColumn(const TDrawCell& cell, const QString& name)
{
    // Compares by field name, so any column bound to the same field counts as the draw column. A
    // cell without a column never matches.
    return cell.Column && cell.Column->FieldName == name;
}

bool isDrawColumn(const TDrawCell& cell, const TColumn* drawColumn)
{
    return drawColumn && isDrawColumn(cell, drawColumn->FieldName);
}

} // namespace

bool p_NoCurrentRecord(TADBGrid* pGrid)
{
    // RecNo() <= 0 also counts as no record, which covers an open but empty dataset.
    return !pGrid || !pGrid->DataSet() || !pGrid->DataSet()->Active() || pGrid->DataSet()->RecNo() <= 0;
}

void p_FillCell(const TDrawCell& pCell)
{
    if (pCell.Grid && pCell.Canvas)
        pCell.Grid->p_FillRect(*pCell.Canvas, pCell.Rect, pCell.Grid->FDrawRow, pCell.Selected);
}

bool p_DrawIcon(int pIndex, const TDrawCell& pCell, int pOffset, bool pFill)
{
    // A negative index returns false before anything is filled, so the grid's default painting
    // shows the cell. Index functions return -1 for "no icon" for this reason.
    if (pIndex < 0 || !pCell.Canvas)
        return false;
    if (pFill)
        p_FillCell(pCell);
    // The icon's left edge is the cell middle plus pOffset. Example: column Width 41 gives
    // lround(20.5) = 21, so with Rect.left() 100 and offset -8 the icon spans x 113 to 128,
    // centred near the cell middle at 121.
    const int half
        = pCell.Column ? static_cast<int>(std::lround(pCell.Column->Width / 2.0)) : pCell.Rect.width() / 2;
    if (dmQxrImgList)
        dmQxrImgList->imgList16->Draw(
            *pCell.Canvas, pCell.Rect.left() + half + pOffset, pCell.Rect.top(), pIndex);
    return true;
}

bool p_TextOut(const QString& pText, const TDrawCell& pCell, bool pFillRect, int pDelta)
{
    if (!pCell.Canvas)
        return false;
    if (pFillRect)
        p_FillCell(pCell);
    // The baseline lies 2 pixels plus the font ascent below the cell top, which puts the text's
    // top about 2 pixels into the cell. pDelta is the left indent.
    pCell.Canvas->drawText(
        QPoint(pCell.Rect.left() + pDelta, pCell.Rect.top() + 2 + pCell.Canvas->fontMetrics().ascent()),
        pText);
    return true;
}

bool p_Dcc16_DrawIfTrue(const TDrawCell& pCell, TColumn* pDrawColumn, bool pDraw, int pIndex)
{
    if (!pDrawColumn)
        return false;
    return p_Dcc16_DrawIfTrue(pCell, pDrawColumn->FieldName, pDraw, pIndex);
}

bool p_Dcc16_DrawIfTrue(const TDrawCell& pCell, const QString& pDrawFieldName, bool pDraw, int pIndex)
{
    if (p_NoCurrentRecord(pCell.Grid) || !isDrawColumn(pCell, pDrawFieldName))
        return false;
    // The cell is filled and true is returned even when pDraw is false. A false condition
    // therefore leaves an empty cell instead of the default text.
    p_FillCell(pCell);
    if (pDraw)
        p_DrawIcon(pIndex, pCell, -8, false);
    return true;
}

int p_Dcc16_TypSklPohybuGetIndex(
    TADBGrid* pGrid, const qd::fb::DsField* pSign, const qd::fb::DsField* pTyp, const qd::fb::DsField* pFaze)
{
    // A non-null sign field decides the icon alone. Only when it is null do the type and phase
    // texts pick it, and both fields must then be given.
    const QVariant sign = pSign ? value(pGrid, pSign) : QVariant();
    if (!sign.isNull())
        return p_TypSklPohybuIndex(integer(pGrid, pSign), QString(), QString());
    if (!pTyp || !pFaze)
        return -1;
    return p_TypSklPohybuIndex(QVariant(), text(pGrid, pTyp), text(pGrid, pFaze));
}

bool p_Dcc16_TypSklPohybu(const TDrawCell& pCell, TColumn* pDrawColumn, const qd::fb::DsField* pSign,
    const qd::fb::DsField* pTyp, const qd::fb::DsField* pFaze)
{
    if (p_NoCurrentRecord(pCell.Grid) || !isDrawColumn(pCell, pDrawColumn))
        return false;
    return p_DrawIcon(p_Dcc16_TypSklPohybuGetIndex(pCell.Grid, pSign, pTyp, pFaze), pCell, -8, true);
}

int p_Dcc16_FazeSklPohybuGetIndex(TADBGrid* pGrid, const qd::fb::DsField* pFazeOrPlatba)
{
    return pFazeOrPlatba ? p_FazeSklPohybuIndex(text(pGrid, pFazeOrPlatba)) : -1;
}

bool p_Dcc16_FazeSklPohybu(const TDrawCell& pCell, TColumn* pDrawColumn, const qd::fb::DsField* pFazeOrPlatba)
{
    if (p_NoCurrentRecord(pCell.Grid) || !isDrawColumn(pCell, pDrawColumn))
        return false;
    return p_DrawIcon(p_Dcc16_FazeSklPohybuGetIndex(pCell.Grid, pFazeOrPlatba), pCell, -8, true);
}

bool p_Dcc16_TypSubjektu(const TDrawCell& pCell, TColumn* pDrawColumn, const qd::fb::DsField* pId,
    const qd::fb::DsField* pIdSid, const qd::fb::DsField* pTypSub, const qd::fb::DsField* pTypSubSid,
    const qd::fb::DsField* pTypZar, const qd::fb::DsField* pNazev, bool pIsSklM, qd::fb::Query* pQry)
{
    TADBGrid* grid = pCell.Grid;
    if (p_NoCurrentRecord(grid))
        return false;
    // The name column is handled before the draw column and does not need the icon fields. It
    // shows the name, followed by " [type]" when the device type is set. Without a type it returns
    // false unless pIsSklM is set, in which case it shows the name alone. pIsSklM also makes the
    // text bold.
    if (pNazev && isDrawColumn(pCell, pNazev->FieldName())) {
        QString cellText = text(grid, pNazev);
        if (pTypZar && !value(grid, pTypZar).isNull())
            cellText += QStringLiteral(" [") + text(grid, pTypZar) + QStringLiteral("]");
        else if (!pIsSklM)
            return false;
        // save/restore keeps the bold font from leaking into the cells painted after this one.
        pCell.Canvas->save();
        QFont font = pCell.Canvas->font();
        font.setBold(pIsSklM);
        pCell.Canvas->setFont(font);
        p_TextOut(cellText, pCell, true, 2);
        pCell.Canvas->restore();
        return true;
    }
    if (!pId || !pIdSid || !pTypSub || (!pTypSubSid && !pQry) || !isDrawColumn(pCell, pDrawColumn))
        return false;
    // own is true when the row's ID equals its ID_SID.
    const bool own = integer(grid, pId) == integer(grid, pIdSid);
    // Passed as a callable instead of a value, so the database lookup runs only when it is
    // invoked. An empty result set yields an empty type.
    auto subjectType = [&]() -> QString {
        if (pTypSubSid)
            return text(grid, pTypSubSid);
        // The statement takes the integer it reads: nothing of the text
        // gets into it.
        pQry->Close();
        pQry->SetSQLText(
            QStringLiteral("SELECT TYPSUB FROM SUBJEKT WHERE ID_SUB=%1").arg(integer(grid, pIdSid)));
        pQry->ExecQuery();
        return pQry->Eof() ? QString() : pQry->Fields(0).AsString();
    };
    return p_DrawIcon(p_TypSubjektuIndex(text(grid, pTypSub), own, subjectType), pCell, -8, true);
}

bool p_Dcc16_TypPolozky(const TDrawCell& pCell, TColumn* pDrawColumn, const qd::fb::DsField* pTypPol)
{
    if (p_NoCurrentRecord(pCell.Grid) || !isDrawColumn(pCell, pDrawColumn) || !pTypPol)
        return false;
    return p_DrawIcon(p_ItemTypeIcon(text(pCell.Grid, pTypPol)), pCell, -8, true);
}

bool p_Dcc16_Rezim(const TDrawCell& pCell, TColumn* pDrawColumn, const qd::fb::DsField* pRezim)
{
    if (p_NoCurrentRecord(pCell.Grid) || !isDrawColumn(pCell, pDrawColumn) || !pRezim)
        return false;
    // Only the value 1 shows the done tick. Any other value returns false and leaves the default
    // painting.
    return p_DrawIcon(integer(pCell.Grid, pRezim) == 1 ? TdmQxrImgList::idxDone : -1, pCell, -8, true);
}

bool p_Dcc16_Check(const TDrawCell& pCell, TColumn* pDrawColumn, const qd::fb::DsField* pCheck)
{
    if (!pDrawColumn)
        return false;
    return p_Dcc16_Check(pCell, pDrawColumn->FieldName, pCheck);
}

bool p_Dcc16_Check(const TDrawCell& pCell, const QString& pDrawFieldName, const qd::fb::DsField* pCheck)
{
    if (!pCheck)
        return false;
    return p_Dcc16_Check(pCell, pDrawFieldName, p_IsTrueValue(value(pCell.Grid, pCheck)));
}

bool p_Dcc16_Check(const TDrawCell& pCell, const QString& pDrawFieldName, bool pCheck)
{
    if (p_NoCurrentRecord(pCell.Grid) || !isDrawColumn(pCell, pDrawFieldName))
        return false;
    return p_DrawIcon(pCheck ? TdmQxrImgList::idxCheckOn : TdmQxrImgList::idxCheckOff, pCell, -8, true);
}

bool p_Dcc16_OkIcon(const TDrawCell& pCell, TColumn* pDrawColumn, bool pOk)
{
    if (p_NoCurrentRecord(pCell.Grid) || !isDrawColumn(pCell, pDrawColumn))
        return false;
    return p_DrawIcon(pOk ? TdmQxrImgList::idxDone : -1, pCell, -8, true);
}

bool p_Dcc16_Priloha(const TDrawCell& pCell, TColumn* pDrawColumn, const qd::fb::DsField* pPriloha)
{
    if (p_NoCurrentRecord(pCell.Grid) || !isDrawColumn(pCell, pDrawColumn) || !pPriloha)
        return false;
    return p_DrawIcon(
        integer(pCell.Grid, pPriloha) >= 1 ? TdmQxrImgList::idxAttachment : -1, pCell, -8, true);
}

bool p_Dcc16_TypPolozkyASklPohybuAOpakovani(const TDrawCell& pCell, TColumn* pDrawColumn,
    const qd::fb::DsField* pSign, const qd::fb::DsField* pTypPol, const qd::fb::DsField* pOpakovani)
{
    if (p_NoCurrentRecord(pCell.Grid) || !isDrawColumn(pCell, pDrawColumn) || !pSign || !pTypPol)
        return false;
    const QString typ = text(pCell.Grid, pTypPol);
    const bool first = p_DrawIcon(p_ItemTypeIcon(typ), pCell, -18, true);
    int second = -1;
    // The second icon depends on the item type. For "O" with a sign set, it is the movement sign
    // icon. For "S" marked as repeated, it is index 5 (idxRefresh). The result is true if either
    // icon was drawn.
    if (typ == QLatin1String("O") && !value(pCell.Grid, pSign).isNull())
        second = p_MovementSignIcon(integer(pCell.Grid, pSign));
    else if (typ == QLatin1String("S") && pOpakovani && p_IsTrueValue(value(pCell.Grid, pOpakovani)))
        second = 5;
    return p_DrawIcon(second, pCell, 2, false) || first;
}

bool p_Dcc16_StavFaktury(const TDrawCell& pCell, TColumn* pDrawColumn, const qd::fb::DsField* pStav)
{
    if (p_NoCurrentRecord(pCell.Grid) || !isDrawColumn(pCell, pDrawColumn) || !pStav)
        return false;
    const QString stav = text(pCell.Grid, pStav);
    // T shows icon 8 left of centre. R shows icon 8 and the coins at 18 side by side. P shows the
    // coins alone at +2 after a fill. S shows 122 centred. Any other state leaves the default
    // painting.
    if (stav == QLatin1String("T"))
        return p_DrawIcon(8, pCell, -18, true);
    if (stav == QLatin1String("R")) {
        p_DrawIcon(8, pCell, -18, true);
        return p_DrawIcon(18, pCell, 2, false);
    }
    if (stav == QLatin1String("P"))
        return p_DrawIcon(18, pCell, 2, true);
    if (stav == QLatin1String("S"))
        return p_DrawIcon(122, pCell, -8, true);
    return false;
}

bool p_Text_Insert(
    const TDrawCell& pCell, TColumn* pDrawColumn, const qd::fb::DsField* pNotNullField, const QString& pText)
{
    if (!pNotNullField || p_NoCurrentRecord(pCell.Grid) || !isDrawColumn(pCell, pDrawColumn))
        return false;
    // The placeholder appears only when the field is null or whitespace. A real value returns
    // false so that the grid paints it normally.
    if (!text(pCell.Grid, pNotNullField).trimmed().isEmpty())
        return false;
    return p_TextOut(pText, pCell, true, 2);
}

bool p_Text_VsechnySubjekty(const TDrawCell& pCell, TColumn* pDrawColumn, const qd::fb::DsField* pId)
{
    return p_Text_Insert(pCell, pDrawColumn, pId, QStringLiteral("<všechna skladová místa>"));
}
