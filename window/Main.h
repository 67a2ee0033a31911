#pragma once

#include "Kavlet.h"
#include "LinkText.h"
#include "RemoteSettings.h"
#include "SerialDeviceList.h"
#include "Shape.h"
#include "StatusLine.h"

#include <QMainWindow>

#include <array>
#include <optional>

class BrokerLink;
class ModuleDirectory;
class ModuleLink;
class MqttClient;
class SerialLink;
class QAction;
class QActionGroup;
class QCheckBox;
class QLabel;
class QMenu;
class QMenuBar;
class QTimer;

// The operator's window: four lamps for the inputs, four boxes for the
// relays, and the menu "Konec", "Aktualizace", "Port". It owns the module
// component Kavlet1 and keeps port and position in the settings file.
class TfMain : public QMainWindow
{
    Q_OBJECT

public:
    explicit TfMain(QWidget *parent = nullptr);
    ~TfMain() override;

    // The window's parts, by their design names.
    QMenuBar *MainMenu1;
    QAction *Konec1;
    QAction *Aktualizace1;
    QMenu *Port1;
    QAction *miCOM1;
    QAction *miCOM2;
    QAction *miCOM3;
    QAction *miCOM4;
    Shape *Led1;
    Shape *Led2;
    Shape *Led3;
    Shape *Led4;
    QLabel *Label1;
    QLabel *Label2;
    QLabel *Label3;
    QLabel *Label4;
    QCheckBox *cbReleR;
    QCheckBox *cbReleS;
    QCheckBox *cbReleT;
    QCheckBox *cbReleU;
    // Below the lamps and boxes: the link in words, as the caption has it.
    StatusLine *stLink;
    TKavlet *Kavlet1;

    ColorRef ColBool(bool Flag) const;
    void LoadINI();
    void SaveINI();

    void FormShow();
    void FormClose();
    void Aktualizace1Click();
    void cbReleClick(QObject *Sender);
    void Kavlet1Change(QObject *Sender, char Input, bool Status, TDateTime Time);
    void Port1Click();
    void PortClick(QObject *Sender);
    void Konec1Click();

    void setVisible(bool visible) override;

    // Where the port menu gets the serial devices the system reports, and
    // the folder of their stable names.
    void setDeviceLister(SerialDeviceLister lister) { m_listDevices = std::move(lister); }
    void setStableNameFolder(const QString &folder) { m_stableNameFolder = folder; }
    // Makes the device the one of the COM number in use, in the settings
    // file's port map, and opens and reads it.
    void assignDevice(const QString &path);

    // Shows this module through the broker of the settings for this run,
    // whatever the settings say (the command line's --module).
    void setModuleForThisRun(const QString &id) { m_moduleForThisRun = id; }
    // The link the window shows: the serial port, or a module through a broker.
    ModuleLink *link() const { return m_link; }
    // Shows a module through the broker and remembers it as the choice.
    void chooseModule(const QString &id);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildDesign();
    void buildMenu();
    // Notes how the last open of the current port went, for the port menu's tooltips.
    void noteOpenResult();
    void updatePortHints();
    // The device entries below the COM items, listed afresh on each opening.
    void listDevices();
    void askForDevicePath();
    // Opens the port and says how that went.
    void openPort(int number);
    // Opens the port and reads every channel; what it cannot read is unknown.
    void openAndRead(int number);
    // Outputs first, then inputs, one query each.
    void readAllChannels();

    // The broker of the settings' [Mqtt] section, when it names a host.
    void startBroker();
    void useModule(const QString &id);
    void useSerialPort();
    bool isRemote() const;
    // The modules on the broker, listed afresh each time the menu opens.
    void listModules();
    void onStateRead(const Channel &channel, std::optional<bool> state);
    void onStateReported(const Channel &channel, bool state);
    void onSwitched(const Channel &relay, bool asked, std::optional<bool> state, bool confirmed);
    void onLinkChanged();
    void onBlocked(const Channel &relay, const Channel &by);
    // The operator's names on the labels and boxes, the window as wide as they need.
    void showNames();
    // The boxes' tooltips say how long until a timed relay goes off.
    void showTimedOffs();
    // "Rele 2", or the relay's own name.
    QString caption(const Channel &channel) const;
    // The link's signals that the window shows.
    void follow(ModuleLink *link);

    // A lamp shows on, off, or unknown (grey).
    void showInput(int index, std::optional<bool> state);
    // A relay box shows the relay's state, or unknown (disabled, neither
    // ticked nor clear). asClick: a known state that differs from the one the
    // box last showed counts as a click on it.
    void showRelay(int index, std::optional<bool> state, bool asClick);
    // Nothing on screen is known until it is read again.
    void showAllUnknown();
    // The caption and the status line.
    void showLinkStatus();
    // A stored position that is off every screen is moved onto the nearest one.
    QPoint onAScreen(QPoint framePosition) const;

    std::array<Shape *, 4> m_lamps{};
    std::array<QCheckBox *, 4> m_relayBoxes{};
    // What each box last showed as known; a box starts clear.
    std::array<bool, 4> m_relayShown{};
    std::array<QAction *, 4> m_portItems{};
    std::array<PortNote, 4> m_portNotes{};
    bool m_shown = false;
    SerialDeviceLister m_listDevices = ListSerialDevices;
    QString m_stableNameFolder = SerialDevice::stableNameFolder();
    QList<SerialDeviceInfo> m_devices;
    QList<QAction *> m_deviceItems;
    QActionGroup *m_portGroup = nullptr;

    SerialLink *m_serialLink = nullptr;
    ModuleLink *m_link = nullptr;
    std::optional<RemoteSettings> m_remoteSettings;
    MqttClient *m_broker = nullptr;
    ModuleDirectory *m_directory = nullptr;
    BrokerLink *m_remote = nullptr;
    QString m_moduleForThisRun;
    // [Comunications] Module as it is to be saved: empty for the serial port.
    QString m_savedModule;
    // The last switch through the broker was not confirmed.
    bool m_unconfirmed = false;
    // Why the last switch on did not happen, for the status line.
    QString m_blocked;
    // The window's own refresh reads, rather than the link on its own. A
    // box it changes sends the state read back to the module as it is,
    // past the rules, since nobody asked for a change.
    bool m_refreshing = false;
    QTimer *m_timedOffTicker = nullptr;
};

// The main window, once created.
extern TfMain *fMain;
// The port read from the settings, until the window opens the module with it.
extern int SavedPort;
