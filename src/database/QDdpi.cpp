#include "database/QDdpi.h"

#include <QGuiApplication>
#include <QScreen>

int TDpi::PrepoctiDpi(int pValue)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return PrepoctiDpi(pValue, screen ? screen->logicalDotsPerInch() : 96.0);
}

int TDpi::PrepoctiDpi(int pValue, double pPixelsPerInch)
{
    // Whole pixels per inch, as the screen reports them to programs.
    const long long ppi = static_cast<long long>(pPixelsPerInch + 0.5);
    return static_cast<int>(static_cast<long long>(pValue) * ppi / 96);
}
