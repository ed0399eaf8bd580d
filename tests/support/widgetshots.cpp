/*
 * Saves a grab of a widget into the artefact folder and fails the calling test when the grab is
 * empty or cannot be saved.
 */
#include "widgetshots.h"

#include "testenv.h"

#include <QDir>
#include <QPixmap>
#include <QWidget>

#include <gtest/gtest.h>

namespace qdtest {

void saveScreenshot(QWidget& widget, const QString& name)
{
    QDir().mkpath(artifactDir());
    const QString path = artifactDir() + "/" + name;
    const QPixmap shot = widget.grab();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(path)) << path.toStdString();
}

} // namespace qdtest
