#pragma once
// The maker's radio button; it adds nothing to the standard one but lets the
// dialogs place the maker's controls throughout.

#include <QRadioButton>

class TARadioButton : public QRadioButton {
    Q_OBJECT
public:
    using QRadioButton::QRadioButton;
};
