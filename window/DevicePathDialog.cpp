/*
 * Builds a small dialog around one line edit and lets OK be pressed while the text is a usable
 * path. It writes nothing itself: the caller reads path() after the dialog is accepted and stores
 * the answer.
 */
#include "DevicePathDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

DevicePathDialog::DevicePathDialog(int comNumber, const QString &currentPath, const QString &settingsFile,
                                   QWidget *parent)
    : QDialog(parent), m_path(new QLineEdit(currentPath, this)),
      m_buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
{
    setObjectName(QStringLiteral("DevicePathDialog"));
    setWindowTitle(tr("Zařízení pro COM %1").arg(comNumber));
    m_path->setObjectName(QStringLiteral("devicePath"));
    m_path->setMinimumWidth(m_path->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 48);

    auto *prompt = new QLabel(tr("&Cesta k zařízení (např. /dev/ttyUSB0, /dev/pts/3):"), this);
    // The prompt's '&' shortcut moves the focus to its buddy; without one it would have nowhere to
    // go.
    prompt->setBuddy(m_path);
    auto *where = new QLabel(tr("Zapíše se do souboru %1,\nsekce [Ports], klíč COM%2.")
                                 .arg(settingsFile)
                                 .arg(comNumber),
                             this);
    where->setObjectName(QStringLiteral("settingsFile"));
    where->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(prompt);
    layout->addWidget(m_path);
    layout->addWidget(where);
    layout->addWidget(m_buttons);

    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    const auto check = [this] { m_buttons->button(QDialogButtonBox::Ok)->setEnabled(isUsablePath(path())); };
    connect(m_path, &QLineEdit::textChanged, this, check);
    // textChanged reports later edits but not the text given at construction, so OK needs this
    // first check; an empty starting path leaves it disabled.
    check();
}

// Blanks around the typed text are dropped here, so they do not disable OK.
QString DevicePathDialog::path() const
{
    return m_path->text().trimmed();
}

// Judges the text alone, not whether the device exists. A tab inside the path is refused as a
// control character, while a blank inside it is allowed. The test for outer blanks matters to
// callers that pass text not trimmed by path().
bool DevicePathDialog::isUsablePath(const QString &path)
{
    // A line break would start a new line of the settings file.
    return !path.isEmpty() && path == path.trimmed()
           && std::none_of(path.begin(), path.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}
