#pragma once
// Things the maker's controls share: the background of required fields, the
// canvas lock taken while a control draws, and the VCL-style enumerations the
// dialogs set on the controls.

#include <QColor>

class QPaintDevice;

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

// Background of required fields; the Windows default of the tooltip
// background (clInfoBk) so a required field looks the same on every desktop.
extern QColor ColorRequired;

// Loads Qt's own Czech translation (qtbase_cs, Debian's
// qt6-translations-l10n) into the application, so the file dialogs, the
// edit context menu and the standard buttons speak Czech like the rest of
// the program. False when it is not installed; the texts then stay English.
// Call once, after the application object exists.
bool p_LoadQtTranslation();

// The classic system colours the colour rules of the controls name.
QColor clBtnFace();
QColor clWindow();

// Serialises drawing into one canvas (a widget or an image). Lock and UnLock
// nest like the canvas's own lock; every Lock needs its UnLock, which the
// guard below gives in a guarded block.
class TCanvasLock {
public:
    static void Lock(const QPaintDevice* pCanvas);
    static void UnLock(const QPaintDevice* pCanvas);
    // How often the canvas is locked right now (0 when free).
    static int LockCount(const QPaintDevice* pCanvas);

    class Guard {
    public:
        explicit Guard(const QPaintDevice* pCanvas)
            : canvas_(pCanvas)
        {
            Lock(canvas_);
        }
        ~Guard() { UnLock(canvas_); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        const QPaintDevice* canvas_;
    };
};
