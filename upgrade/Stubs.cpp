#include "upgrade/Stubs.h"

#include "UpgradeShared/uUpgradeData.h"
#include "upgrade/DbBookkeeping.h"
#include "upgrade/UpgradeLog.h"
#include "upgrade/UpgradeState.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

// The data routines read what they need of the run from this context.
static TUpgradeDataContext upgradeDataContext()
{
    TUpgradeDataContext c;
    c.DataDir = Upg.DataDir;
    c.LogDir = Upg.LogDir;
    c.MainDbVersion = Upg.MainDbVersion;
    c.FailureMessages = &Upg.FailureMessages;
    c.OpenDbChecked = [](qd::fb::Database& pDb) { return p_OpenDbChecked(pDb); };
    c.UpgradeLogName = [](const QString& pDbName, const QString& pVersion) { return p_UpgradeLogName(pDbName, pVersion); };
    return c;
}

bool p_RepairBeforeUpgrade(qd::fb::Database& pDb, int pVersion)
{
    return p_RepairBeforeUpgrade(pDb, pVersion, upgradeDataContext());
}

bool p_UpdateAfterUpgrade(qd::fb::Database& pDb, int pOldVersion)
{
    return p_UpdateAfterUpgrade(pDb, pOldVersion, upgradeDataContext());
}

TfrmErr::TfrmErr(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmErr"));
    setWindowTitle(QStringLiteral("Chyby"));
    auto* layout = new QVBoxLayout(this);
    auto* label1 = new QLabel(QStringLiteral("Seznam nezaktualizovaných nebo chybně zaktualizovaných databází"), this);
    label1->setObjectName(QStringLiteral("Label1"));
    layout->addWidget(label1);
    memDb = new QPlainTextEdit(this);
    memDb->setObjectName(QStringLiteral("memDb"));
    memDb->setReadOnly(true);
    memDb->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(memDb);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(ok, 0, Qt::AlignRight);
    resize(520, 260);
}
