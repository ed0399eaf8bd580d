#pragma once
// Pictures and links of widgets under test.

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

class QWidget;

namespace qdtest {

// Saves a picture of the widget into the artefact folder under name; fails
// the calling test when nothing could be grabbed or written.
void saveScreenshot(QWidget& widget, const QString& name);

// Handler for QDesktopServices::setUrlHandler (slot "open"): keeps the
// links a test's code asked to open instead of opening them.
class UrlCatcher : public QObject {
    Q_OBJECT
public slots:
    void open(const QUrl& url) { urls << url; }

public:
    QList<QUrl> urls;
};

} // namespace qdtest
