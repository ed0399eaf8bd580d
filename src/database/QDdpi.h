#pragma once
// Heights of the dialogs are designed at 96 pixels per inch; this scales
// them to the screen.

class TDpi {
public:
    // The integer part of pValue x the screen's pixels per inch / 96.
    static int PrepoctiDpi(int pValue);
    static int PrepoctiDpi(int pValue, double pPixelsPerInch);
};
