#include "Main.h"

#include "ErrorDisplay.h"
#include "Exception.h"
#include "IniFile.h"
#include "SerialLink.h"
#include "SettingsKeys.h"
#include "BrokerKeys.h"

#include <QLayout>
#include <QMenuBar>

void TfMain::LoadINI()
{
    const IniFile ini(QString::fromLatin1(kSettingsFileName));
    if (const QString problem = ini.problem(); !problem.isEmpty())
        ShowException(Exception(problem.toStdString())); // and go on with the defaults
    SavedPort = ini.readInteger(kCommunicationsSection, kPortKey, kDefaultPort);
    m_savedModule = ini.readString(kCommunicationsSection, kModuleKey, QString());
    // Modules through a broker, with the bridge's keys; a refused section
    // is said, and the window goes on with the serial port alone.
    RemoteSettings defaults;
    defaults.broker.host.clear();
    const auto remote = ReadRemoteSettings(ini, defaults);
    if (const auto *error = std::get_if<ConfigError>(&remote)) {
        m_remoteSettings.reset();
        ShowException(Exception(error->message.toStdString()));
    } else {
        m_remoteSettings = std::get<RemoteSettings>(remote);
    }
    // A refused value is said, and that key left unset.
    const ChannelSetupRead channels = ReadChannelSetup(ini);
    if (!channels.errors.isEmpty())
        ShowException(Exception(channels.errors.join(u'\n').toStdString()));
    // The window follows, names and all.
    m_serialLink->setSetup(channels.setup);
    const int top = ini.readInteger(kFormSection, kTopKey, kNoPosition);
    const int left = ini.readInteger(kFormSection, kLeftKey, kNoPosition);
    if (top == kNoPosition && left == kNoPosition)
        return;
    // The frame's corner, as SaveINI stores it; the window's size is needed
    // to tell whether it is on a screen.
    ensurePolished();
    MainMenu1->ensurePolished();
    layout()->activate();
    const QPoint stored(left != kNoPosition ? left : x(), top != kNoPosition ? top : y());
    move(onAScreen(stored));
}

void TfMain::SaveINI()
{
    IniFile ini(QString::fromLatin1(kSettingsFileName));
    // One replacement of the file: a crash leaves the old settings or the new ones.
    ini.beginUpdate();
    ini.writeInteger(kCommunicationsSection, kPortKey, Kavlet1->ComNumber());
    if (m_savedModule.isEmpty())
        ini.deleteKey(kCommunicationsSection, kModuleKey);
    else
        ini.writeString(kCommunicationsSection, kModuleKey, m_savedModule);
    ini.writeInteger(kFormSection, kTopKey, y());
    ini.writeInteger(kFormSection, kLeftKey, x());
    ini.commit();
}
