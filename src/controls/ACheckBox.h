#pragma once
// The maker's check box: Enter moves the focus on as Tab does.

#include <QCheckBox>

class TACheckBox : public QCheckBox {
    Q_OBJECT
    Q_PROPERTY(bool EnterIsTab READ EnterIsTab WRITE setEnterIsTab)
public:
    explicit TACheckBox(QWidget* AOwner = nullptr);
    explicit TACheckBox(const QString& pCaption, QWidget* AOwner = nullptr);

    bool EnterIsTab() const { return fEnterIsTab; }
    void setEnterIsTab(bool pValue) { fEnterIsTab = pValue; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool fEnterIsTab = true;
};
