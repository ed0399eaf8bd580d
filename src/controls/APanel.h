#pragma once
// The maker's panel: starts without outer bevel and without caption; the
// bevels and the centred caption of the classic panel.

#include <QFrame>

enum TPanelBevel { bvNone, bvLowered, bvRaised, bvSpace };

class TAPanel : public QFrame {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE setCaption)
public:
    explicit TAPanel(QWidget* AOwner = nullptr);

    QString Caption() const { return fCaption; }
    void setCaption(const QString& pValue);
    TPanelBevel BevelOuter() const { return fBevelOuter; }
    void setBevelOuter(TPanelBevel pValue);
    TPanelBevel BevelInner() const { return fBevelInner; }
    void setBevelInner(TPanelBevel pValue);
    int BevelWidth() const { return fBevelWidth; }
    void setBevelWidth(int pValue);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void p_UpdateMargins();

    QString fCaption;
    TPanelBevel fBevelOuter = bvNone;
    TPanelBevel fBevelInner = bvNone;
    int fBevelWidth = 1;
};
