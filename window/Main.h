#pragma once

#include "Channel.h"
#include "ChannelEvent.h"
#include "Color.h"
#include "DateTime.h"
#include "RemoteSettings.h"
#include "SerialDeviceList.h"
#include "Shape.h"
#include "StatusLine.h"

#include <QMainWindow>
#include <QPointer>

#include <array>
#include <memory>
#include <optional>

class HistoryWindow;
class WindowSlot;
class ModuleAccess;
class ModuleLink;
class PortMenu;
class RelayBoxes;
class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QMenuBar;
class QToolButton;

// The operator's window: four lamps for the inputs, four boxes for the
// relays, and the menu "Konec", "Aktualizace", "Port". It reaches the
// module through its way into one (a port of this machine, or a module
// behind a broker), shows the link's account of the channels and keeps no
// state of its own; port and position are kept in the settings file.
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
    // The history of this session's events: the button beside the status
    // line, the window's context menu, Ctrl+H.
    QAction *Historie1;
    QToolButton *btHistorie = nullptr;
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
    void setDeviceLister(SerialDeviceLister lister);
    void setStableNameFolder(const QString &folder);
    // Makes the device the one of the COM number in use, in the settings
    // file's port map, and opens and reads it.
    void assignDevice(const QString &path);

    // Shows this module through the broker of the settings, or this COM
    // number or device, for this run, whatever the settings say (the command
    // line's --module, --port, --device); none of them is saved unless the
    // operator chooses it in the window.
    void setModuleForThisRun(const QString &id) { m_moduleForThisRun = id; }
    void setPortForThisRun(int number) { m_portForThisRun = number; }
    void setDeviceForThisRun(const QString &path) { m_deviceForThisRun = path; }
    // The link the window shows: the serial port, or a module through a broker.
    ModuleLink *link() const;
    // The COM number in use: the port shown, or the one left to a bridge.
    int comNumber() const;
    // Shows a module through the broker and remembers it as the choice.
    void chooseModule(const QString &id);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildDesign();
    void buildMenu();
    // Opens the port and says how that went.
    void openPort(int number);
    // Opens the port and reads every channel as a refresh does; what it
    // cannot read is unknown.
    void openAndRead(int number);
    void follow(ModuleLink *link);

    void onStateRead(const Channel &channel, std::optional<bool> state);
    void onNotice(const QString &text);
    void onEvent(const ChannelEvent &event);
    void showHistory();
    // Another port or module: the last switches shown were another module's.
    void forgetLastSwitches();
    void onStateFileProblem(const QString &problem, bool reading);
    void onStateReported(const Channel &channel, bool state);
    void onSwitched(const Channel &relay, bool asked, std::optional<bool> state, bool confirmed);
    void onLinkChanged();
    // The operator's names on the labels and boxes, the window as wide as they need.
    void showNames();
    // "Rele 2", or the relay's own name.
    QString caption(const Channel &channel) const;
    // A lamp shows on, off, or unknown (grey).
    void showInput(int index, std::optional<bool> state);
    // Every lamp and box as the link knows it now: unknown while it is not up.
    void showKnownStates();
    // The caption and the status line.
    void showLinkStatus();
    // The client area: the design, and the status line's lines below it.
    void fitClientArea();

    ModuleAccess *m_access;
    QPointer<ModuleLink> m_followed;
    RelayBoxes *m_relays;
    QPointer<HistoryWindow> m_history;
    PortMenu *m_portMenu = nullptr;
    std::array<Shape *, 4> m_lamps{};
    std::array<QLabel *, 4> m_labels{};
    bool m_shown = false;
    int m_clientWidth;
    // The broker of the settings, when they name one; refused settings are none.
    std::optional<RemoteSettings> m_remoteSettings;
    bool m_remoteRefused = false;
    QString m_moduleForThisRun;
    std::optional<int> m_portForThisRun;
    QString m_deviceForThisRun;
    // [Comunications] Module as read, and then as chosen: empty for the serial port.
    QString m_savedModule;
    // The operator chose a port, a device or a module in this window: only
    // then is [Comunications] written back, so that two windows never undo
    // each other's choice, nor a choice given for one run is kept.
    bool m_chosen = false;
    // Its place among the windows open at the same time.
    std::unique_ptr<WindowSlot> m_slot;
};

// The main window, once created.
extern TfMain *fMain;
// The port read from the settings, until the window opens the module with it.
extern int SavedPort;
