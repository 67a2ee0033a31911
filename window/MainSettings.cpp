#include "Main.h"

#include "ErrorDisplay.h"
#include "Exception.h"
#include "IniFile.h"
#include "ModuleAccess.h"
#include "PanelSettings.h"
#include "ScreenPlacement.h"
#include "SettingsKeys.h"
#include "WindowSlot.h"

#include <QGuiApplication>
#include <QLayout>
#include <QMenuBar>
#include <QScreen>

void TfMain::LoadINI()
{
    const IniFile ini(QString::fromLatin1(kSettingsFileName));
    const PanelSettings settings = ReadPanelSettings(ini);
    // Each refused key or value is said, in one box, and the window goes on
    // without it.
    QStringList errors = settings.errors;
    if (!settings.remoteError.isEmpty())
        errors << settings.remoteError;
    if (!errors.isEmpty())
        ShowException(Exception(errors.join(u'\n').toStdString()));
    SavedPort = settings.communications.port;
    m_savedModule = settings.communications.module;
    m_remoteSettings = settings.remote;
    m_remoteRefused = !settings.remote;
    // The window follows, names and all.
    m_access->setChannels(settings.channels);
    const QString form = QString::fromLatin1(kFormSection);
    const int top = ini.readInteger(form, QString::fromLatin1(kTopKey), kNoPosition);
    const int left = ini.readInteger(form, QString::fromLatin1(kLeftKey), kNoPosition);
    // A second window open beside the first opens below and right of it.
    if (!m_slot)
        m_slot = std::make_unique<WindowSlot>(ini.fileName());
    const int offset = m_slot->offset();
    if (top == kNoPosition && left == kNoPosition) {
        if (offset != 0)
            move(pos() + QPoint(offset, offset));
        return;
    }
    // The frame's corner, as SaveINI stores it; the window's size is needed
    // to tell whether it is on a screen. Before the first show the menu bar
    // may not have its final height yet.
    ensurePolished();
    MainMenu1->ensurePolished();
    layout()->activate();
    const QPoint stored = QPoint(left != kNoPosition ? left : x(), top != kNoPosition ? top : y()) + QPoint(offset, offset);
    QList<QRect> screens;
    for (const QScreen *screen : QGuiApplication::screens())
        screens << screen->availableGeometry();
    move(PlaceOnScreens(QRect(stored, frameGeometry().size().expandedTo(sizeHint())), screens));
}

void TfMain::SaveINI()
{
    IniFile ini(QString::fromLatin1(kSettingsFileName));
    // One replacement of the file: a crash leaves the old settings or the new ones.
    ini.beginUpdate();
    const QString communications = QString::fromLatin1(kCommunicationsSection);
    const QString port = QString::fromLatin1(kPortKey);
    // What the operator chose here; else as the file has it now, which
    // another window may have changed meanwhile. A file without a port
    // gets the one in use, so that it holds every key after a run.
    if (m_chosen || ini.readString(communications, port, QString()).isEmpty())
        ini.writeInteger(communications, port, m_chosen || !m_portForThisRun ? m_access->comNumber() : SavedPort);
    if (m_chosen && m_savedModule.isEmpty())
        ini.deleteKey(communications, QString::fromLatin1(kModuleKey));
    else if (m_chosen)
        ini.writeString(communications, QString::fromLatin1(kModuleKey), m_savedModule);
    const QString form = QString::fromLatin1(kFormSection);
    ini.writeInteger(form, QString::fromLatin1(kTopKey), y());
    ini.writeInteger(form, QString::fromLatin1(kLeftKey), x());
    ini.commit();
}
