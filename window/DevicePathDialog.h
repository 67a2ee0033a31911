#pragma once

#include <QDialog>

class QDialogButtonBox;
class QLineEdit;

// Asks for the path of a device the system does not list (a pseudo-terminal,
// an RS-232 port), saying which file and key the answer goes to.
class DevicePathDialog : public QDialog
{
    Q_OBJECT

public:
    DevicePathDialog(int comNumber, const QString &currentPath, const QString &settingsFile,
                     QWidget *parent = nullptr);

    QString path() const;

    // A path that can stand as an INI value and names a file: not empty, no
    // control characters, no blanks at either end.
    static bool isUsablePath(const QString &path);

private:
    QLineEdit *m_path;
    QDialogButtonBox *m_buttons;
};
