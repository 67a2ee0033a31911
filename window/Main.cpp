#include "Main.h"

#include "Design.h"
#include "ErrorDisplay.h"
#include "Exception.h"
#include "ClientName.h"
#include "HistoryWindow.h"
#include "LampAccessible.h"
#include "LinkTexts.h"
#include "ModuleAccess.h"
#include "ModuleLink.h"
#include "PortMenu.h"
#include "RelayBoxes.h"
#include "WindowSlot.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

TfMain *fMain = nullptr;
int SavedPort = 0;

ModuleLink *TfMain::link() const
{
    return m_access->link();
}

int TfMain::comNumber() const
{
    return m_access->comNumber();
}

void TfMain::setDeviceLister(SerialDeviceLister lister)
{
    m_portMenu->setDeviceLister(std::move(lister));
}

void TfMain::setStableNameFolder(const QString &folder)
{
    m_portMenu->setStableNameFolder(folder);
}

ColorRef TfMain::ColBool(bool Flag) const
{
    return Flag ? kColorLime : kColorRed;
}

void TfMain::setVisible(bool visible)
{
    // The show handler runs before the window has a native counterpart, so
    // that the stored position places its frame as the position was saved.
    if (visible && !m_shown) {
        m_shown = true;
        RunHandler([this] { FormShow(); });
        // Its size as the start left it before it is made: a resize once made
        // and before the window manager framed it would take the stored
        // frame position for the client area's.
        layout()->activate();
    }
    QMainWindow::setVisible(visible);
}

void TfMain::FormShow()
{
    LoadINI();
    if (m_remoteSettings && !m_remoteSettings->broker.host.isEmpty() && !m_access->useBroker(*m_remoteSettings)) {
        ShowException(Exception(tr("Nastavení serveru MQTT %1 odmítnuto: %2")
                                    .arg(m_remoteSettings->broker.host, m_access->brokerProblem())
                                    .toStdString()));
    }
    // A port or device on the command line wins over any module of the settings.
    if (m_portForThisRun || !m_deviceForThisRun.isEmpty()) {
        m_access->setComNumber(m_portForThisRun.value_or(SavedPort));
        if (m_deviceForThisRun.isEmpty())
            openPort(*m_portForThisRun);
        else
            m_access->openDevice(m_deviceForThisRun);
        m_portMenu->noteOpenResult(link()->report());
        showLinkStatus();
        link()->refresh();
        return;
    }
    const QString module = m_moduleForThisRun.isEmpty() ? m_savedModule : m_moduleForThisRun;
    if (!module.isEmpty() && m_access->hasBroker()) {
        // The serial port stays closed, for a bridge on this machine to hold.
        m_access->setComNumber(SavedPort);
        m_access->openModule(module);
        return;
    }
    // Refused broker settings have had their box already: one box, one cause.
    if (!module.isEmpty() && !m_remoteRefused)
        ShowException(Exception(
            tr("Modul %1 je na serveru MQTT, ale Kavlet.Ini nemá [Mqtt] Host").arg(module).toStdString()));
    openAndRead(SavedPort);
}

void TfMain::closeEvent(QCloseEvent *event)
{
    // The window holds the port: what waits to go off goes off before it ends.
    m_access->stop();
    // A settings file that cannot be written is reported, but must not keep
    // the operator from closing the window.
    RunHandler([this] { FormClose(); });
    event->accept();
}

void TfMain::FormClose()
{
    SaveINI();
}

void TfMain::Aktualizace1Click()
{
    // A port that is not open is tried again first, as choosing it again
    // would; a relay read other than its box showed is sent what was read.
    m_access->refresh();
    m_portMenu->noteOpenResult(link()->report());
    showLinkStatus();
}

void TfMain::openPort(int number)
{
    m_access->openPort(number);
    m_portMenu->noteOpenResult(link()->report());
    showLinkStatus();
}

void TfMain::openAndRead(int number)
{
    openPort(number);
    link()->refresh();
}

void TfMain::assignDevice(const QString &path)
{
    m_portMenu->writeDevice(path);
    // Back to the serial port, and so it is saved.
    m_savedModule.clear();
    m_chosen = true;
    openAndRead(m_access->comNumber());
}

void TfMain::chooseModule(const QString &id)
{
    m_savedModule = id;
    m_chosen = true;
    m_access->openModule(id);
}

void TfMain::Konec1Click()
{
    close();
}

void TfMain::Port1Click()
{
    m_portMenu->markCurrent();
}

void TfMain::PortClick(QObject *Sender)
{
    const int number = m_portMenu->comNumberOf(Sender);
    if (number == 0)
        return;
    m_portMenu->comItems()[number - 1]->setChecked(true);
    // Back to the serial port, and so it is saved.
    m_savedModule.clear();
    m_chosen = true;
    forgetLastSwitches();
    openAndRead(number);
}

void TfMain::cbReleClick(QObject *Sender)
{
    m_relays->send(Sender);
}

void TfMain::Kavlet1Change(QObject *, char Input, bool Status, TDateTime)
{
    if (Input >= 'A' && Input <= 'D')
        showInput(Input - 'A', Status);
}
