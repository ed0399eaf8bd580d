#pragma once
// Record marking in the data grid: per-user marks kept as rows of a
// selection table (UZIV, the record's key, optionally a refining value).
// The grid's select shows a Boolean column that tells whether a record is
// marked; F11 toggles the current record, Ctrl+F11 marks every shown record
// and Shift+F11 unmarks all of the user's records. Table and column names
// come from the properties and must be plain identifiers; every value is a
// bound parameter.

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class TADBGrid;
class TColumn;
class QAction;
class QMenu;
class QToolButton;

// Marking at all, the login written to UZIV (marking does nothing while it
// is empty) and the colour of marked rows; set by the host program.
extern bool gvSelectionEnabled;
extern QString gvSelectionUser;
extern QColor gvSelectionColor;
inline constexpr int gvSelectionImageToggle = 43;
inline constexpr int gvSelectionImageMarkAll = 43;
inline constexpr int gvSelectionImageUnmarkAll = 44;

class TSloupecAHodnota {
public:
    QString Sloupec;
    QString Hodnota;
    void Assign(const TSloupecAHodnota& Other)
    {
        Hodnota = Other.Hodnota;
        Sloupec = Other.Sloupec;
    }
};

class TSelectionProperties : public QObject {
    Q_OBJECT
public:
    explicit TSelectionProperties(TADBGrid* AOwner);

    bool Pouzij = false;
    QString TabulkaVyberu;
    QString SloupecOznacujiciVyber;
    QString SloupecPrimarnihoKlice;
    TSloupecAHodnota& ZpresnujiciUdaje() { return FZpresnujiciUdaje; }
    void setZpresnujiciUdaje(const TSloupecAHodnota& pValue) { FZpresnujiciUdaje.Assign(pValue); }
    QPointer<QToolButton> ToolButton;
    QPointer<QMenu> PolozkaMenu;

    void Assign(const TSelectionProperties& Other);

    // The current record of the column's dataset is marked.
    bool IsSelected(TColumn* pColumn) const;
    // Row pRow of the grid's dataset is marked (for painting, without
    // moving the cursor).
    bool p_IsRowSelected(int pRow) const;

    bool AddMenuControls(bool pToolBar, bool pMainMenu);
    // The four actions (toggle, separator, mark all, unmark all) once
    // AddMenuControls made them.
    const QList<QAction*>& Actions() const { return fvActions; }

    void p_ToggleMarkClick() { p_ChangeSelection(0); }
    void p_MarkAllClick() { p_ChangeSelection(2); }
    void p_UnmarkAllClick() { p_ChangeSelection(3); }
    // 0 toggles the current record, 2 marks every record, 3 unmarks all.
    void p_ChangeSelection(int pMode);

private:
    TADBGrid* fvOwner;
    TSloupecAHodnota FZpresnujiciUdaje;
    QList<QAction*> fvActions;
};
