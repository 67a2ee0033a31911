#include "Main.h"

#include "BrokerLink.h"
#include "DevicePathDialog.h"
#include "ErrorDisplay.h"
#include "IniFile.h"
#include "LampAccessible.h"
#include "LinkText.h"
#include "ModuleDirectory.h"
#include "MqttClient.h"
#include "SerialDevice.h"
#include "SerialLink.h"

#include <QAccessible>
#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSignalBlocker>
#include <QTimer>

TfMain *fMain = nullptr;
int SavedPort = 0;

namespace {

constexpr int kClientWidth = 150;
// The designed client area; the status line goes below it.
constexpr int kClientHeight = 107;
constexpr int kStatusLineHeight = 16;
constexpr QPoint kDesignedPosition(414, 316);
constexpr char kInputChannels[] = "ABCD";
constexpr char kOutputChannels[] = "RSTU";

// "MS Sans Serif" at 8 points is 11 pixels high; the families after it are
// the nearest sans-serifs found on Linux, Liberation Sans having Arial's metrics.
QFont designFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("Arial"),
                      QStringLiteral("Helvetica"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

// Places a control at its designed spot; never smaller than designed, and
// never so small that the chosen font would clip its caption.
template <typename Control>
Control *place(Control *control, const char *name, int left, int top, int width, int height)
{
    control->setObjectName(QString::fromLatin1(name));
    const QSize hint = control->sizeHint();
    control->setGeometry(left, top, qMax(width, hint.width()), qMax(height, hint.height()));
    return control;
}

} // namespace

TfMain::TfMain(QWidget *parent) : QMainWindow(parent)
{
    if (!fMain)
        fMain = this;
    InstallLampAccessibility();
    setObjectName(QStringLiteral("fMain"));
    buildDesign();
    buildMenu();

    Kavlet1 = new TKavlet(this);
    Kavlet1->setObjectName(QStringLiteral("Kavlet1"));
    Kavlet1->SetComNumber(2);
    m_serialLink = new SerialLink(Kavlet1, this);
    m_link = m_serialLink;
    follow(m_serialLink);
    m_timedOffTicker = new QTimer(this);
    m_timedOffTicker->setInterval(1000);
    connect(m_timedOffTicker, &QTimer::timeout, this, &TfMain::showTimedOffs);
    // An adapter plugged back in is opened again and read with no action from the operator.
    Kavlet1->setAutoReopen(true);
    connect(Kavlet1, &TKavlet::reopened, this, [this] { RunHandler([this] { Aktualizace1Click(); }); });
    // Nothing is known before the module has been read.
    showAllUnknown();
}

TfMain::~TfMain()
{
    // The module's link before the broker client it uses.
    m_link = m_serialLink;
    delete m_remote;
    if (fMain == this)
        fMain = nullptr;
}

void TfMain::buildDesign()
{
    setWindowTitle(QStringLiteral("Kavlet"));
    setWindowIcon(QIcon(QStringLiteral(":/kavlet.png")));
    // A caption with the system menu and the close box only.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    setFont(designFont());

    auto *client = new QWidget(this);
    client->setFixedSize(kClientWidth, kClientHeight + kStatusLineHeight);
    client->setAutoFillBackground(true);
    QPalette buttonFace = client->palette();
    buttonFace.setColor(QPalette::Window, buttonFace.color(QPalette::Button));
    client->setPalette(buttonFace);
    setCentralWidget(client);

    const auto lamp = [client](const char *name, int top) {
        auto *led = place(new Shape(client), name, 8, top, 17, 17);
        led->setBrushColor(kColorRed);
        // Screen readers name the lamp after its label.
        led->setAccessibleName(QStringLiteral("Vstup %1").arg(name[3]));
        return led;
    };
    Led1 = lamp("Led1", 8);
    Led2 = lamp("Led2", 32);
    Led3 = lamp("Led3", 56);
    Led4 = lamp("Led4", 80);

    Label1 = place(new QLabel(QStringLiteral("Vstup 1"), client), "Label1", 32, 11, 36, 13);
    Label2 = place(new QLabel(QStringLiteral("Vstup 2"), client), "Label2", 32, 35, 36, 13);
    Label3 = place(new QLabel(QStringLiteral("Vstup 3"), client), "Label3", 32, 59, 36, 13);
    Label4 = place(new QLabel(QStringLiteral("Vstup 4"), client), "Label4", 32, 83, 36, 13);

    const auto relayBox = [this, client](const char *name, const char *caption, int top) {
        auto *box = place(new QCheckBox(QString::fromLatin1(caption), client), name, 88, top, 49, 17);
        const int index = name[6] - 'R';
        // toggled, not clicked: a state set by the program counts as a click too,
        // so a refresh that changes a box switches its relay to the state read.
        connect(box, &QCheckBox::toggled, this, [this, box, index] {
            // A click, or a refresh that changed the box (see m_refreshing).
            m_relayShown[index] = box->isChecked();
            RunHandler([&] { cbReleClick(box); });
        });
        return box;
    };
    cbReleR = relayBox("cbReleR", "Rele 1", 9);
    cbReleS = relayBox("cbReleS", "Rele 2", 33);
    cbReleT = relayBox("cbReleT", "Rele 3", 57);
    cbReleU = relayBox("cbReleU", "Rele 4", 81);
    stLink = new StatusLine(client);
    stLink->setObjectName(QStringLiteral("stLink"));
    stLink->setGeometry(0, kClientHeight, kClientWidth, kStatusLineHeight);
    m_lamps = {Led1, Led2, Led3, Led4};
    m_relayBoxes = {cbReleR, cbReleS, cbReleT, cbReleU};
    setTabOrder(cbReleR, cbReleS);
    setTabOrder(cbReleS, cbReleT);
    setTabOrder(cbReleT, cbReleU);

    layout()->setSizeConstraint(QLayout::SetFixedSize);
    move(kDesignedPosition);
}

void TfMain::buildMenu()
{
    MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    // In the window, as designed, also where the desktop offers a global menu bar.
    MainMenu1->setNativeMenuBar(false);
    // Qt's default item padding would push "Port" off the 150-pixel bar.
    MainMenu1->setStyleSheet(QStringLiteral("QMenuBar { spacing: 0px; } QMenuBar::item { padding: 2px 3px; }"));

    Konec1 = MainMenu1->addAction(QStringLiteral("&Konec"));
    Konec1->setObjectName(QStringLiteral("Konec1"));
    connect(Konec1, &QAction::triggered, this, [this] { RunHandler([this] { Konec1Click(); }); });

    Aktualizace1 = MainMenu1->addAction(QStringLiteral("&Aktualizace"));
    Aktualizace1->setObjectName(QStringLiteral("Aktualizace1"));
    connect(Aktualizace1, &QAction::triggered, this, [this] { RunHandler([this] { Aktualizace1Click(); }); });

    Port1 = MainMenu1->addMenu(QStringLiteral("&Port"));
    Port1->setObjectName(QStringLiteral("Port1"));
    Port1->setFont(font());
    Port1->setToolTipsVisible(true);
    connect(Port1, &QMenu::aboutToShow, this, [this] {
        RunHandler([this] { Port1Click(); });
        listDevices();
        updatePortHints();
    });

    auto *portGroup = new QActionGroup(this);
    // No COM item is checked while a module through a broker is shown.
    portGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    m_portGroup = portGroup;
    const char *captions[] = {"&COM 1", "C&OM 2", "CO&M 3", "COM &4"};
    for (int i = 0; i < 4; ++i) {
        QAction *item = Port1->addAction(QString::fromLatin1(captions[i]));
        item->setObjectName(QStringLiteral("miCOM%1").arg(i + 1));
        item->setCheckable(true);
        portGroup->addAction(item);
        connect(item, &QAction::triggered, this, [this, item] { RunHandler([&] { PortClick(item); }); });
        m_portItems[i] = item;
    }
    miCOM1 = m_portItems[0];
    miCOM2 = m_portItems[1];
    miCOM3 = m_portItems[2];
    miCOM4 = m_portItems[3];
    Port1->addSeparator();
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
    }
    QMainWindow::setVisible(visible);
}

void TfMain::FormShow()
{
    LoadINI();
    startBroker();
    const QString module = m_moduleForThisRun.isEmpty() ? m_savedModule : m_moduleForThisRun;
    if (!module.isEmpty() && m_broker) {
        // The serial port stays closed, for a bridge on this machine to hold.
        Kavlet1->SetComNumber(quint16(SavedPort));
        useModule(module);
        return;
    }
    if (!module.isEmpty())
        ShowException(Exception(QStringLiteral("Modul %1 je na serveru MQTT, ale Kavlet.Ini nemá [Mqtt] Host")
                                    .arg(module)
                                    .toStdString()));
    openAndRead(SavedPort);
}

void TfMain::closeEvent(QCloseEvent *event)
{
    // The window holds the port: what waits to go off goes off before it ends.
    if (!isRemote() && Kavlet1->isOpen())
        m_serialLink->endTimedOffs();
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
    // A port that is not open is tried again first, as choosing it again would.
    if (!isRemote() && !Kavlet1->isOpen())
        openPort(Kavlet1->ComNumber());
    m_unconfirmed = false;
    if (isRemote() || !m_blocked.isEmpty()) {
        m_blocked.clear();
        showLinkStatus();
    }
    readAllChannels();
}

void TfMain::readAllChannels()
{
    // Outputs first, then inputs.
    QList<Channel> channels;
    for (int i = 0; i < 4; ++i)
        channels.append(*Channel::fromLetter(kOutputChannels[i]));
    for (int i = 0; i < 4; ++i)
        channels.append(*Channel::fromLetter(kInputChannels[i]));
    m_refreshing = true;
    m_link->read(channels);
    m_refreshing = false;
}

void TfMain::onStateRead(const Channel &channel, std::optional<bool> state)
{
    if (sender() != m_link)
        return;
    // In a refresh a box changes, and so switches its relay, only when the
    // module answered with another state. What the link reads on its own
    // (watching for the module's return) is only shown.
    if (channel.kind == Channel::Kind::Relay)
        showRelay(channel.number - 1, state, m_refreshing);
    else
        showInput(channel.number - 1, state);
}

void TfMain::onStateReported(const Channel &channel, bool state)
{
    if (sender() != m_link)
        return;
    if (channel.kind == Channel::Kind::Input)
        Kavlet1Change(sender(), channel.letter(), state, Now());
    else if (isRemote())
        // A relay's report on the port changes nothing on the screen; the
        // state a bridge publishes is the relay's state as it reads it.
        showRelay(channel.number - 1, state, false);
}

void TfMain::cbReleClick(QObject *Sender)
{
    const auto *box = qobject_cast<QCheckBox *>(Sender);
    // The channel is the last letter of the box's name: cbReleR switches R.
    const char output = box->objectName().at(6).toLatin1();
    if (m_refreshing && !isRemote()) {
        m_serialLink->echo(*Channel::fromLetter(output), box->isChecked());
        return;
    }
    if (!m_blocked.isEmpty()) {
        m_blocked.clear();
        showLinkStatus();
    }
    m_link->switchRelay(*Channel::fromLetter(output), box->isChecked());
}

void TfMain::onBlocked(const Channel &, const Channel &by)
{
    if (sender() != m_link)
        return;
    m_blocked = QStringLiteral("blokováno: %1 je zapnuto").arg(caption(by));
    showLinkStatus();
}

void TfMain::onSwitched(const Channel &relay, bool, std::optional<bool> state, bool confirmed)
{
    if (sender() != m_link)
        return;
    if (isRemote() && m_unconfirmed == confirmed) {
        m_unconfirmed = !confirmed;
        showLinkStatus();
    }
    // The box shows what the relay is, as the module reported it or as one
    // read finds it, and switches nothing more: a click already shows it,
    // and a relay that the rules switched (an interlock, a timed off, a
    // return) is shown so too.
    showRelay(relay.number - 1, state, false);
}

void TfMain::onLinkChanged()
{
    if (sender() != m_link)
        return;
    if (!isRemote()) {
        if (!Kavlet1->isOpen())
            showAllUnknown();
        noteOpenResult();
        showLinkStatus();
        return;
    }
    // Through a broker every state comes from what the bridge published,
    // and nothing is known while the bridge, the module or the broker is away.
    for (const Channel &channel : Channel::all()) {
        const std::optional<bool> state = m_link->knownState(channel);
        if (channel.kind == Channel::Kind::Relay)
            showRelay(channel.number - 1, state, false);
        else
            showInput(channel.number - 1, state);
    }
    showLinkStatus();
}

void TfMain::Kavlet1Change(QObject *, char Input, bool Status, TDateTime)
{
    if (Input >= 'A' && Input <= 'D')
        showInput(Input - 'A', Status);
}

void TfMain::Port1Click()
{
    const int number = Kavlet1->ComNumber();
    if (isRemote()) {
        for (QAction *item : m_portItems)
            item->setChecked(false);
    } else if (number >= 1 && number <= 4) {
        m_portItems[number - 1]->setChecked(true);
    }
}

void TfMain::PortClick(QObject *Sender)
{
    auto *item = qobject_cast<QAction *>(Sender);
    // "COM 3" gives 3.
    const int number = item->text().back().digitValue();
    item->setChecked(true);
    // Back to the serial port, and so it is saved.
    useSerialPort();
    m_savedModule.clear();
    openAndRead(number);
}

void TfMain::openPort(int number)
{
    // Only the low 16 bits reach the port, as the component takes them.
    Kavlet1->OpenPort(quint16(number));
    noteOpenResult();
    showLinkStatus();
}

void TfMain::openAndRead(int number)
{
    openPort(number);
    readAllChannels();
}

void TfMain::assignDevice(const QString &path)
{
    const int number = Kavlet1->ComNumber();
    if (!DevicePathDialog::isUsablePath(path))
        throw Exception("Invalid device path");
    useSerialPort();
    m_savedModule.clear();
    IniFile(Kavlet1->portMapFile())
        .writeString(QString::fromLatin1(SerialPortBase::kPortsSection), QStringLiteral("COM%1").arg(number), path);
    openAndRead(number);
}

void TfMain::listDevices()
{
    for (QAction *item : std::as_const(m_deviceItems)) {
        Port1->removeAction(item);
        item->deleteLater();
    }
    m_deviceItems.clear();
    m_devices = m_listDevices ? m_listDevices() : QList<SerialDeviceInfo>();

    const int number = Kavlet1->ComNumber();
    const QString current = Kavlet1->devicePath(quint16(number));
    const auto add = [this](const QString &text) {
        QAction *item = Port1->addAction(text);
        m_deviceItems.append(item);
        return item;
    };
    add(QStringLiteral("Zařízení pro COM %1:").arg(number))->setEnabled(false);
    if (m_devices.isEmpty())
        add(QStringLiteral("(systém nehlásí žádné sériové zařízení)"))->setEnabled(false);
    const SerialDeviceInfo *inUse = FindListedDevice(m_devices, current);
    for (const SerialDeviceInfo &device : std::as_const(m_devices)) {
        QAction *item = add(device.label());
        item->setObjectName(QStringLiteral("miDevice"));
        // Stored by its stable name, which stays when the adapter goes into another socket.
        const QString stored = SerialDevice::stablePath(device.systemLocation, m_stableNameFolder);
        item->setData(stored);
        item->setToolTip(QStringLiteral("Zapíše %1 jako COM %2").arg(stored).arg(number));
        item->setCheckable(true);
        item->setChecked(&device == inUse);
        connect(item, &QAction::triggered, this, [this, item] {
            RunHandler([this, item] { assignDevice(item->data().toString()); });
        });
    }
    QAction *other = add(QStringLiteral("&Jiné zařízení…"));
    other->setObjectName(QStringLiteral("miOtherDevice"));
    connect(other, &QAction::triggered, this, [this] { RunHandler([this] { askForDevicePath(); }); });
    listModules();
}

void TfMain::listModules()
{
    if (!m_broker)
        return;
    const auto add = [this](const QString &text) {
        QAction *item = Port1->addAction(text);
        m_deviceItems.append(item);
        return item;
    };
    m_deviceItems.append(Port1->addSeparator());
    const BrokerSettings &broker = m_remoteSettings->broker;
    add(QStringLiteral("Moduly na serveru %1:").arg(broker.host))->setEnabled(false);
    if (!m_broker->isConnected()) {
        add(QStringLiteral("(server nedostupný)"))->setEnabled(false);
        return;
    }
    const QList<ModuleDirectory::Entry> modules = m_directory->modules();
    if (modules.isEmpty())
        add(QStringLiteral("(žádné moduly)"))->setEnabled(false);
    for (const ModuleDirectory::Entry &module : modules) {
        QAction *item = add(QStringLiteral("%1 – %2").arg(module.info.id, module.online ? "online" : "offline"));
        item->setObjectName(QStringLiteral("miModule"));
        item->setData(module.info.id);
        item->setToolTip(QStringLiteral("Port: %1\nVerze: %2").arg(module.info.port, module.info.version));
        item->setCheckable(true);
        m_portGroup->addAction(item);
        item->setChecked(m_remote && m_remote->id() == module.info.id);
        connect(item, &QAction::triggered, this, [this, item] {
            RunHandler([this, item] { chooseModule(item->data().toString()); });
        });
    }
}

void TfMain::startBroker()
{
    if (!m_remoteSettings || m_remoteSettings->broker.host.isEmpty() || m_broker)
        return;
    BrokerSettings settings = m_remoteSettings->broker;
    // An operator waits for it: tried again within seconds, not half a minute.
    settings.longestRetryMs = 5000;
    m_broker = new MqttClient(settings, this);
    m_directory = new ModuleDirectory(m_broker, m_remoteSettings->prefix, this);
    if (!m_broker->start()) {
        ShowException(Exception(QStringLiteral("Nastavení serveru MQTT %1 odmítnuto: %2")
                                    .arg(settings.host, m_broker->failureText())
                                    .toStdString()));
    }
}

bool TfMain::isRemote() const
{
    return m_link != m_serialLink;
}

void TfMain::chooseModule(const QString &id)
{
    m_savedModule = id;
    useModule(id);
}

void TfMain::useModule(const QString &id)
{
    delete m_remote;
    m_remote = new BrokerLink(m_broker, m_remoteSettings->prefix, id, this);
    m_link = m_remote;
    m_unconfirmed = false;
    m_blocked.clear();
    follow(m_remote);
    showNames();
    showTimedOffs();
    // The port is left to the bridge, which may run on this machine.
    Kavlet1->setAutoReopen(false);
    Kavlet1->close();
    showAllUnknown();
    showLinkStatus();
}

void TfMain::useSerialPort()
{
    if (!isRemote())
        return;
    m_link = m_serialLink;
    delete m_remote;
    m_remote = nullptr;
    m_unconfirmed = false;
    m_blocked.clear();
    Kavlet1->setAutoReopen(true);
    showAllUnknown();
    showNames();
    showTimedOffs();
}

void TfMain::askForDevicePath()
{
    const int number = Kavlet1->ComNumber();
    auto *dialog = new DevicePathDialog(number, Kavlet1->devicePath(quint16(number)),
                                        IniFile(Kavlet1->portMapFile()).fileName(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        RunHandler([this, dialog] { assignDevice(dialog->path()); });
    });
    // Window-modal without a nested event loop: reports keep coming meanwhile.
    dialog->open();
}

void TfMain::Konec1Click()
{
    close();
}

void TfMain::noteOpenResult()
{
    const int number = Kavlet1->ComNumber();
    if (number < 1 || number > 4)
        return;
    PortNote &note = m_portNotes[number - 1];
    note.failure = Kavlet1->isOpen() ? OpenFailure::None : Kavlet1->lastOpenFailure();
    note.lostAt = Kavlet1->lostAt();
    note.holder = Kavlet1->portHolder();
}

void TfMain::updatePortHints()
{
    for (int i = 0; i < 4; ++i) {
        const QString device = Kavlet1->devicePath(quint16(i + 1));
        const SerialDeviceInfo *listed = FindListedDevice(m_devices, device);
        m_portItems[i]->setToolTip(PortHint(device, m_portNotes[i], SerialDevice::ownership(device),
                                            listed ? listed->adapterName() : QString()));
    }
}

void TfMain::showInput(int index, std::optional<bool> state)
{
    Shape *lamp = m_lamps[index];
    lamp->setBrushColor(state ? ColBool(*state) : kColorGrey);
    // Its description follows the colour; only a listening screen reader is told.
    QAccessibleEvent changed(lamp, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
}

void TfMain::showRelay(int index, std::optional<bool> state, bool asClick)
{
    QCheckBox *box = m_relayBoxes[index];
    if (!state) {
        const QSignalBlocker quiet(box);
        box->setEnabled(false);
        box->setCheckState(Qt::PartiallyChecked);
        box->setAccessibleDescription(StateWord(state));
        return;
    }
    {
        // Back to what the box last showed as known, so that "a state
        // different from the one it shows" compares with that.
        const QSignalBlocker quiet(box);
        box->setCheckState(m_relayShown[index] ? Qt::Checked : Qt::Unchecked);
        box->setTristate(false);
        box->setEnabled(true);
        box->setAccessibleDescription(StateWord(state));
        if (!asClick)
            box->setChecked(*state);
    }
    m_relayShown[index] = *state;
    if (asClick)
        box->setChecked(*state);
}

void TfMain::follow(ModuleLink *link)
{
    connect(link, &ModuleLink::stateRead, this, &TfMain::onStateRead);
    connect(link, &ModuleLink::stateReported, this, &TfMain::onStateReported);
    connect(link, &ModuleLink::switched, this, &TfMain::onSwitched);
    connect(link, &ModuleLink::linkChanged, this, &TfMain::onLinkChanged);
    connect(link, &ModuleLink::blocked, this, &TfMain::onBlocked);
    connect(link, &ModuleLink::setupChanged, this, [this, link] {
        if (link == m_link)
            showNames();
    });
    connect(link, &ModuleLink::timedOffChanged, this, [this, link] {
        if (link == m_link)
            showTimedOffs();
    });
}

QString TfMain::caption(const Channel &channel) const
{
    const QString name = m_link->setup().name(channel);
    if (!name.isEmpty())
        return name;
    return QStringLiteral("%1 %2").arg(channel.kind == Channel::Kind::Input ? "Vstup" : "Rele").arg(channel.number);
}

void TfMain::showNames()
{
    // The designed places; only the operator's own names move them, as far
    // as they need.
    const std::array<QLabel *, 4> labels{Label1, Label2, Label3, Label4};
    const ChannelSetup setup = m_link->setup();
    int namedLabel = 0;
    int namedBox = 0;
    for (int i = 0; i < 4; ++i) {
        const Channel input{Channel::Kind::Input, i + 1};
        const Channel relay{Channel::Kind::Relay, i + 1};
        labels[i]->setText(caption(input));
        m_lamps[i]->setAccessibleName(caption(input));
        m_relayBoxes[i]->setText(caption(relay));
        if (!setup.name(input).isEmpty())
            namedLabel = qMax(namedLabel, labels[i]->sizeHint().width());
        if (!setup.name(relay).isEmpty())
            namedBox = qMax(namedBox, m_relayBoxes[i]->sizeHint().width());
    }
    const int boxLeft = qMax(88, 32 + namedLabel + 8);
    for (int i = 0; i < 4; ++i) {
        labels[i]->resize(qMax(36, labels[i]->sizeHint().width()), labels[i]->height());
        m_relayBoxes[i]->setGeometry(boxLeft, m_relayBoxes[i]->y(), qMax(49, m_relayBoxes[i]->sizeHint().width()),
                                     m_relayBoxes[i]->height());
    }
    const int width = qMax(kClientWidth, boxLeft + namedBox + 8);
    centralWidget()->setFixedSize(width, kClientHeight + kStatusLineHeight);
    stLink->setGeometry(0, kClientHeight, width, kStatusLineHeight);
}

void TfMain::showTimedOffs()
{
    bool pending = false;
    for (int i = 0; i < 4; ++i) {
        const std::optional<qint64> left = m_link->secondsUntilOff(Channel{Channel::Kind::Relay, i + 1});
        pending = pending || left.has_value();
        QString tip;
        if (left) {
            const qint64 seconds = *left;
            tip = seconds < 60 ? QStringLiteral("Vypne se za %1 s").arg(seconds)
                               : QStringLiteral("Vypne se za %1 min %2 s").arg(seconds / 60).arg(seconds % 60);
        }
        m_relayBoxes[i]->setToolTip(tip);
    }
    if (pending && !m_timedOffTicker->isActive())
        m_timedOffTicker->start();
    else if (!pending)
        m_timedOffTicker->stop();
}

void TfMain::showAllUnknown()
{
    for (int i = 0; i < 4; ++i) {
        showInput(i, std::nullopt);
        showRelay(i, std::nullopt, false);
    }
}

void TfMain::showLinkStatus()
{
    if (isRemote()) {
        QString status = LinkStatus(m_link->title(), m_link->linkState());
        if (m_unconfirmed && m_link->linkState() == LinkState::Open)
            status += QStringLiteral(" – nepotvrzeno");
        if (!m_blocked.isEmpty())
            status += QStringLiteral(" – ") + m_blocked;
        setWindowTitle(QStringLiteral("Kavlet – ") + status);
        stLink->setStatus(status);
        return;
    }
    const QString device = Kavlet1->devicePath(Kavlet1->ComNumber());
    const QString reason = Kavlet1->linkState() == LinkState::Closed
                               ? FailureReason(Kavlet1->lastOpenFailure(), SerialDevice::ownership(device),
                                               Kavlet1->portHolder(), true)
                               : QString();
    QString status =
        LinkStatus(m_link->title(), Kavlet1->linkState(), Kavlet1->lostAt(), reason, Kavlet1->waitingForDevice());
    if (!m_blocked.isEmpty())
        status += QStringLiteral(" – ") + m_blocked;
    // In the caption too, where the window list and the keyboard reach it.
    setWindowTitle(QStringLiteral("Kavlet – ") + status);
    stLink->setStatus(status);
}

QPoint TfMain::onAScreen(QPoint framePosition) const
{
    // Before the first show the menu bar may not have its final height yet.
    const QRect window(framePosition, frameGeometry().size().expandedTo(sizeHint()));
    QRect nearest;
    qint64 nearestDistance = -1;
    for (const QScreen *screen : QGuiApplication::screens()) {
        const QRect area = screen->availableGeometry();
        if (area.intersects(window))
            return framePosition;
        const qint64 dx = qMax(qMax(area.left() - window.right(), window.left() - area.right()), 0);
        const qint64 dy = qMax(qMax(area.top() - window.bottom(), window.top() - area.bottom()), 0);
        const qint64 distance = dx * dx + dy * dy;
        if (nearestDistance < 0 || distance < nearestDistance) {
            nearestDistance = distance;
            nearest = area;
        }
    }
    if (nearestDistance < 0)
        return framePosition;
    // As close to where it was as the nearest screen allows, all of it on that screen.
    return QPoint(qBound(nearest.left(), framePosition.x(), qMax(nearest.left(), nearest.right() + 1 - window.width())),
                  qBound(nearest.top(), framePosition.y(), qMax(nearest.top(), nearest.bottom() + 1 - window.height())));
}
