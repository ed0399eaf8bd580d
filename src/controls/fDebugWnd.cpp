/*
 * Builds the grid's debug text window and routes its keys. A filter on the read-only memo hands
 * each key press to FormKeyDown first, which copies, selects all, closes on Escape, or converts
 * between the memo text and a source-code literal on the clipboard. Keys it leaves are ignored
 * there and reach the memo as usual.
 */
#include "controls/fDebugWnd.h"

#include "controls/ADBGridCore.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {

const QString kCaptionPrefix = QStringLiteral("Queltar s.r.o. DEBUG WINDOW  - ");
const QString kLiteralTerm = QStringLiteral("řetězec ve tvaru zdrojového kódu");

} // namespace

TfrmDebugWnd::TfrmDebugWnd(QWidget* AOwner, TADBGrid* /*AADBGrid*/)
    : QDialog(AOwner)
{
    setObjectName(QStringLiteral("frmDebugWnd"));
    setWindowFlags(Qt::Tool | Qt::WindowCloseButtonHint);
    setWindowTitle(QString());
    resize(584, 426);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, QColor(255, 255, 225));
    pal.setColor(QPalette::Window, QColor(255, 255, 225));
    setPalette(pal);
    mem = new QPlainTextEdit(this);
    mem->setObjectName(QStringLiteral("mem"));
    mem->setReadOnly(true);
    mem->setLineWrapMode(QPlainTextEdit::NoWrap);
    mem->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mem->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(mem);
    // Focus given to the dialog goes on to the memo, so its keys arrive through the filter below.
    setFocusProxy(mem);
    // The form sees the keys first: the memo would take Ctrl+C for itself.
    mem->installEventFilter(this);
}

bool TfrmDebugWnd::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == mem && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Accepting the shortcut override makes Qt deliver a combination such as Ctrl+C as an
        // ordinary key press instead of firing a shortcut, so the KeyPress branch below gets to
        // see it.
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();
            return false;
        }
        FormKeyDown(key);
        if (key->isAccepted())
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmDebugWnd::keyPressEvent(QKeyEvent* event)
{
    FormKeyDown(event);
    if (!event->isAccepted())
        QDialog::keyPressEvent(event);
}

void TfrmDebugWnd::FormKeyDown(QKeyEvent* event)
{
    // Only Shift, Ctrl and Alt count, so other modifier flags can't spoil the exact comparisons
    // below.
    const Qt::KeyboardModifiers m
        = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    // Accepted first and ignored only in the last branch, which is how both callers tell a handled
    // key from one to pass on.
    event->accept();
    // Ctrl+Shift is tested before plain Ctrl, so Ctrl+Shift+C makes a literal; plain Ctrl+C copies
    // the whole memo, not just the selection, and Escape closes with any modifiers.
    if (m == (Qt::ControlModifier | Qt::ShiftModifier) && event->key() == Qt::Key_C)
        p_CopyAsLiteral();
    else if (m == (Qt::ControlModifier | Qt::ShiftModifier) && event->key() == Qt::Key_V)
        p_PasteFromLiteral();
    else if (m == Qt::ControlModifier && event->key() == Qt::Key_C)
        QApplication::clipboard()->setText(mem->toPlainText());
    else if (m == Qt::ControlModifier && event->key() == Qt::Key_A)
        mem->selectAll();
    else if (event->key() == Qt::Key_Escape)
        reject();
    else
        event->ignore();
}

void TfrmDebugWnd::p_CopyAsLiteral()
{
    const QStringList lines = p_LiteralLines(mem->toPlainText().split(QLatin1Char('\n')));
    QString text;
    for (const QString& l : lines)
        text += l + QStringLiteral("\r\n");
    QApplication::clipboard()->setText(text);
    setWindowTitle(kCaptionPrefix + kLiteralTerm + QStringLiteral(" vložen do clipboardu"));
}

void TfrmDebugWnd::p_PasteFromLiteral()
{
    const QMimeData* data = QApplication::clipboard()->mimeData();
    if (!data || !data->hasText())
        return;
    QString text = data->text();
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // One trailing line break is dropped so the CRLF that p_CopyAsLiteral puts after the last line
    // doesn't come back as an empty line.
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    QStringList out;
    for (const QString& line : text.split(QLatin1Char('\n')))
        out << p_UnquoteLiteralLine(line);
    mem->setPlainText(out.join(QLatin1Char('\n')));
    setWindowTitle(kCaptionPrefix + kLiteralTerm + QStringLiteral(" vložen z clipboardu"));
}
