/*
 * Hooks a modal, blocking message box into the error display; its title is worked out anew for
 * each failure.
 */
#include "ErrorBox.h"

#include "ErrorDisplay.h"

#include <QApplication>
#include <QMessageBox>

void InstallErrorBox()
{
    SetExceptionDisplay([](const QString &text) {
        QMessageBox box(QMessageBox::Critical, ApplicationTitle(QCoreApplication::applicationFilePath()),
                        text, QMessageBox::Ok, QApplication::activeWindow());
        box.exec();
    });
}
