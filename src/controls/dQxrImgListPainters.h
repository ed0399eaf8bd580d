#pragma once
// Cell painters for data grids of the family's programs: state icons from
// imgList16 and short texts drawn into a cell. Each returns whether it
// painted the cell (false: the caller paints it). A painter paints nothing
// when the grid has no current record or the painted column is not the
// painter's draw column; it fills the cell first and draws its icon at
// offset -8 from the cell's middle unless said otherwise. Field arguments
// are read in the row being drawn (TADBGrid::p_DrawValue).

#include <QString>

class QPainter;
class QRect;
class TADBGrid;
class TColumn;
namespace qd::fb {
class DsField;
class Query;
} // namespace qd::fb

// The leading arguments of every painter: the grid, its canvas, the cell
// rectangle, the column being painted and whether the cell is selected.
struct TDrawCell {
    TADBGrid* Grid;
    QPainter* Canvas;
    const QRect& Rect;
    TColumn* Column;
    bool Selected;
};

bool p_NoCurrentRecord(TADBGrid* pGrid);
void p_FillCell(const TDrawCell& pCell);
bool p_DrawIcon(int pIndex, const TDrawCell& pCell, int pOffset, bool pFill);
bool p_TextOut(const QString& pText, const TDrawCell& pCell, bool pFillRect, int pDelta);

bool p_Dcc16_DrawIfTrue(const TDrawCell& pCell, TColumn* pDrawColumn, bool pDraw, int pIndex);
bool p_Dcc16_DrawIfTrue(const TDrawCell& pCell, const QString& pDrawFieldName, bool pDraw, int pIndex);
int p_Dcc16_TypSklPohybuGetIndex(
    TADBGrid* pGrid, const qd::fb::DsField* pSign, const qd::fb::DsField* pTyp, const qd::fb::DsField* pFaze);
bool p_Dcc16_TypSklPohybu(const TDrawCell& pCell, TColumn* pDrawColumn, const qd::fb::DsField* pSign,
    const qd::fb::DsField* pTyp, const qd::fb::DsField* pFaze);
int p_Dcc16_FazeSklPohybuGetIndex(TADBGrid* pGrid, const qd::fb::DsField* pFazeOrPlatba);
bool p_Dcc16_FazeSklPohybu(
    const TDrawCell& pCell, TColumn* pDrawColumn, const qd::fb::DsField* pFazeOrPlatba);
bool p_Dcc16_TypSubjektu(const TDrawCell& pCell, TColumn* pDrawColumn, const qd::fb::DsField* pId,
    const qd::fb::DsField* pIdSid, const qd::fb::DsField* pTypSub, const qd::fb::DsField* pTypSubSid,
    const qd::fb::DsField* pTypZar, const qd::fb::DsField* pNazev, bool pIsSklM, qd::fb::Query* pQry);
bool p_Dcc16_TypPolozky(const TDrawCell& pCell, TColumn* pDrawColumn, const qd::fb::DsField* pTypPol);
bool p_Dcc16_Rezim(const TDrawCell& pCell, TColumn* pDrawColumn, const qd::fb::DsField* pRezim);
bool p_Dcc16_Check(const TDrawCell& pCell, TColumn* pDrawColumn, const qd::fb::DsField* pCheck);
bool p_Dcc16_Check(const TDrawCell& pCell, const QString& pDrawFieldName, const qd::fb::DsField* pCheck);
bool p_Dcc16_Check(const TDrawCell& pCell, const QString& pDrawFieldName, bool pCheck);
bool p_Dcc16_OkIcon(const TDrawCell& pCell, TColumn* pDrawColumn, bool pOk);
bool p_Dcc16_Priloha(const TDrawCell& pCell, TColumn* pDrawColumn, const qd::fb::DsField* pPriloha);
bool p_Dcc16_TypPolozkyASklPohybuAOpakovani(const TDrawCell& pCell, TColumn* pDrawColumn,
    const qd::fb::DsField* pSign, const qd::fb::DsField* pTypPol, const qd::fb::DsField* pOpakovani);
bool p_Dcc16_StavFaktury(const TDrawCell& pCell, TColumn* pDrawColumn, const qd::fb::DsField* pStav);
bool p_Text_Insert(
    const TDrawCell& pCell, TColumn* pDrawColumn, const qd::fb::DsField* pNotNullField, const QString& pText);
bool p_Text_VsechnySubjekty(const TDrawCell& pCell, TColumn* pDrawColumn, const qd::fb::DsField* pId);
