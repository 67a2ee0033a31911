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

TfMain::TfMain(QWidget *parent) : QMainWindow(parent), m_clientWidth(Design::kClientWidth)
{
    if (!fMain)
        fMain = this;
    InstallLampAccessibility();
    setObjectName(QStringLiteral("fMain"));
    m_access = new ModuleAccess(this);
    m_access->setRequester(ClientName::local(QStringLiteral("window")), ClientName::remote(QStringLiteral("kavlet")));
    // The history has the link's losses and returns among the switches.
    m_access->setRecordingLinkChanges(true);
    m_access->setComNumber(2);
    buildDesign();
    buildMenu();

    follow(m_access->link());
    connect(m_access, &ModuleAccess::linkReplaced, this, &TfMain::follow);
    // An adapter plugged back in is opened again and read with no action from the operator.
    m_access->setAutoReopen(true);
    // The window holds the port for as long as it is open: it keeps the
    // schedules and the input rules.
    m_access->setAutomation(true);
    // Nothing is known before the module has been read.
    showKnownStates();
}

TfMain::~TfMain()
{
    // The links go before the window's parts they show themselves on.
    delete m_access;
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
    setFont(Design::font());

    auto *client = new QWidget(this);
    client->setAutoFillBackground(true);
    QPalette buttonFace = client->palette();
    buttonFace.setColor(QPalette::Window, buttonFace.color(QPalette::Button));
    client->setPalette(buttonFace);
    setCentralWidget(client);

    const char *lampNames[] = {"Led1", "Led2", "Led3", "Led4"};
    const char *labelNames[] = {"Label1", "Label2", "Label3", "Label4"};
    const char *boxNames[] = {"cbReleR", "cbReleS", "cbReleT", "cbReleU"};
    std::array<QCheckBox *, 4> boxes{};
    // In the designed order: the lamps, their labels, then the boxes.
    for (int row = 0; row < 4; ++row) {
        m_lamps[row] = new Shape(client);
        Design::place(m_lamps[row], lampNames[row], Design::lampRect(row));
        m_lamps[row]->setBrushColor(kColorRed);
    }
    for (int row = 0; row < 4; ++row) {
        m_labels[row] = new QLabel(caption(Channel{Channel::Kind::Input, row + 1}), client);
        Design::place(m_labels[row], labelNames[row], Design::labelRect(row));
    }
    for (int row = 0; row < 4; ++row) {
        boxes[row] = new QCheckBox(caption(Channel{Channel::Kind::Relay, row + 1}), client);
        Design::place(boxes[row], boxNames[row], Design::boxRect(row));
    }
    Led1 = m_lamps[0];
    Led2 = m_lamps[1];
    Led3 = m_lamps[2];
    Led4 = m_lamps[3];
    Label1 = m_labels[0];
    Label2 = m_labels[1];
    Label3 = m_labels[2];
    Label4 = m_labels[3];
    cbReleR = boxes[0];
    cbReleS = boxes[1];
    cbReleT = boxes[2];
    cbReleU = boxes[3];
    setTabOrder(cbReleR, cbReleS);
    setTabOrder(cbReleS, cbReleT);
    setTabOrder(cbReleT, cbReleU);
    m_relays = new RelayBoxes(boxes, this);
    connect(m_relays, &RelayBoxes::clicked, this, [this](QObject *box) { RunHandler([&] { cbReleClick(box); }); });

    stLink = new StatusLine(client);
    stLink->setObjectName(QStringLiteral("stLink"));
    connect(stLink, &StatusLine::linesChanged, this, &TfMain::fitClientArea);
    fitClientArea();

    layout()->setSizeConstraint(QLayout::SetFixedSize);
    move(Design::kPosition);
}

void TfMain::fitClientArea()
{
    // The history's button at the status line's end, as high as one line.
    const int button = btHistorie ? StatusLine::kDesignedHeight : 0;
    const int statusWidth = m_clientWidth - button;
    const int statusHeight = stLink->heightFor(statusWidth);
    const QSize client(m_clientWidth, Design::kClientHeight + statusHeight);
    if (btHistorie)
        btHistorie->setGeometry(statusWidth, Design::kClientHeight, button, button);
    if (centralWidget()->size() == client && stLink->geometry() == QRect(0, Design::kClientHeight, statusWidth, statusHeight))
        return;
    centralWidget()->setFixedSize(client);
    stLink->setGeometry(0, Design::kClientHeight, statusWidth, statusHeight);
}

void TfMain::buildMenu()
{
    MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    // In the window, as designed, also where the desktop offers a global menu bar.
    MainMenu1->setNativeMenuBar(false);
    // Qt's default item padding would push "Port" off the 150-pixel bar.
    MainMenu1->setStyleSheet(QStringLiteral("QMenuBar { spacing: 0px; } QMenuBar::item { padding: 2px 3px; }"));

    Konec1 = MainMenu1->addAction(tr("&Konec"));
    Konec1->setObjectName(QStringLiteral("Konec1"));
    connect(Konec1, &QAction::triggered, this, [this] { RunHandler([this] { Konec1Click(); }); });

    Aktualizace1 = MainMenu1->addAction(tr("&Aktualizace"));
    Aktualizace1->setObjectName(QStringLiteral("Aktualizace1"));
    connect(Aktualizace1, &QAction::triggered, this, [this] { RunHandler([this] { Aktualizace1Click(); }); });

    Port1 = MainMenu1->addMenu(tr("&Port"));
    Port1->setObjectName(QStringLiteral("Port1"));
    Port1->setFont(font());
    m_portMenu = new PortMenu(Port1, m_access, this);
    connect(m_portMenu, &PortMenu::opening, this, [this] { RunHandler([this] { Port1Click(); }); });
    connect(m_portMenu, &PortMenu::comChosen, this, [this](QObject *item) { RunHandler([&] { PortClick(item); }); });
    connect(m_portMenu, &PortMenu::deviceChosen, this,
            [this](const QString &path) { RunHandler([&] { assignDevice(path); }); });
    connect(m_portMenu, &PortMenu::moduleChosen, this,
            [this](const QString &id) { RunHandler([&] { chooseModule(id); }); });
    // Not on the designed bar, which has no room: in the window's context
    // menu (a right click, the Menu key) and on Ctrl+H.
    Historie1 = new QAction(tr("&Historie…"), this);
    Historie1->setObjectName(QStringLiteral("Historie1"));
    Historie1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    Historie1->setShortcutContext(Qt::WindowShortcut);
    addAction(Historie1);
    centralWidget()->addAction(Historie1);
    centralWidget()->setContextMenuPolicy(Qt::ActionsContextMenu);
    // Where the window has room: beside the status line, as a small button.
    btHistorie = new QToolButton(centralWidget());
    btHistorie->setObjectName(QStringLiteral("btHistorie"));
    btHistorie->setDefaultAction(Historie1);
    btHistorie->setToolButtonStyle(Qt::ToolButtonIconOnly);
    btHistorie->setAutoRaise(true);
    btHistorie->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    btHistorie->setToolTip(tr("Historie (Ctrl+H)"));
    btHistorie->setAccessibleName(tr("Historie"));
    btHistorie->setFocusPolicy(Qt::TabFocus);
    fitClientArea();
    connect(Historie1, &QAction::triggered, this, [this] { RunHandler([this] { showHistory(); }); });
    connect(m_access, &ModuleAccess::eventAdded, this, &TfMain::onEvent);

    miCOM1 = m_portMenu->comItems()[0];
    miCOM2 = m_portMenu->comItems()[1];
    miCOM3 = m_portMenu->comItems()[2];
    miCOM4 = m_portMenu->comItems()[3];
}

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

void TfMain::follow(ModuleLink *link)
{
    if (m_followed && m_followed != link)
        forgetLastSwitches();
    // Only the link shown is followed.
    if (m_followed && m_followed != link) {
        disconnect(m_followed, nullptr, this, nullptr);
        disconnect(m_followed, nullptr, m_relays, nullptr);
    }
    m_followed = link;
    m_relays->setLink(link);
    connect(link, &ModuleLink::stateRead, this, &TfMain::onStateRead, Qt::UniqueConnection);
    connect(link, &ModuleLink::stateReported, this, &TfMain::onStateReported, Qt::UniqueConnection);
    connect(link, &ModuleLink::switched, this, &TfMain::onSwitched, Qt::UniqueConnection);
    connect(link, &ModuleLink::linkChanged, this, &TfMain::onLinkChanged, Qt::UniqueConnection);
    connect(link, &ModuleLink::setupChanged, this, &TfMain::showNames, Qt::UniqueConnection);
    connect(link, &ModuleLink::timeLeft, m_relays, &RelayBoxes::showTimeLeft, Qt::UniqueConnection);
    connect(link, &ModuleLink::nextSwitchChanged, m_relays,
            [this, link](const Channel &relay) { m_relays->showNextSwitch(relay, link->nextSwitch(relay)); });
    connect(link, &ModuleLink::faultChanged, m_relays, [this, link](const Channel &relay) {
        m_relays->showFault(relay, link->fault(relay), link->faultSince(relay));
    });
    // What the rules could not do goes to the window's log.
    connect(link, &ModuleLink::notice, this, &TfMain::onNotice, Qt::UniqueConnection);
    // Offs that may not outlive the window: the operator is told.
    connect(link, &ModuleLink::stateFileProblem, this, &TfMain::onStateFileProblem, Qt::UniqueConnection);
    for (const Channel &relay : Channel::relays()) {
        m_relays->showTimeLeft(relay, link->secondsUntilOff(relay));
        m_relays->showNextSwitch(relay, link->nextSwitch(relay));
        m_relays->showFault(relay, link->fault(relay), link->faultSince(relay));
    }
    showNames();
    showKnownStates();
    showLinkStatus();
}

void TfMain::onStateRead(const Channel &channel, std::optional<bool> state)
{
    if (sender() != link())
        return;
    if (channel.kind == Channel::Kind::Relay)
        m_relays->show(channel, state);
    else
        showInput(channel.number - 1, state);
}

void TfMain::onStateReported(const Channel &channel, bool state)
{
    if (sender() != link())
        return;
    if (channel.kind == Channel::Kind::Input)
        Kavlet1Change(sender(), channel.letter(), state, Now());
    else
        // The box shows the relay as the account has it, reported or not.
        m_relays->show(channel, link()->knownState(channel));
}

void TfMain::onSwitched(const Channel &relay, bool, std::optional<bool> state, bool)
{
    if (sender() != link())
        return;
    // The box shows what the relay is, as the module reported it or as one
    // read finds it: a click already shows it, and a relay that the rules
    // switched (an interlock, a timed off, a return) is shown so too.
    m_relays->show(relay, state);
}

void TfMain::onLinkChanged()
{
    if (sender() != link())
        return;
    m_portMenu->noteOpenResult(link()->report());
    // Silent, lost or closed: nothing is known any more, and it shows at once.
    showKnownStates();
    showLinkStatus();
}

void TfMain::showKnownStates()
{
    for (const Channel &channel : Channel::all()) {
        const std::optional<bool> state = link()->knownState(channel);
        if (channel.kind == Channel::Kind::Relay)
            m_relays->show(channel, state);
        else
            showInput(channel.number - 1, state);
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

QString TfMain::caption(const Channel &channel) const
{
    return LinkTexts::caption(channel, m_access ? link()->setup().name(channel) : QString());
}

void TfMain::showNames()
{
    const ChannelSetup setup = link()->setup();
    int namedLabel = 0;
    int namedBox = 0;
    for (int i = 0; i < 4; ++i) {
        const Channel input{Channel::Kind::Input, i + 1};
        const Channel relay{Channel::Kind::Relay, i + 1};
        QCheckBox *box = m_relays->box(relay);
        m_labels[i]->setText(caption(input));
        // Screen readers name the lamp after its label.
        m_lamps[i]->setAccessibleName(caption(input));
        box->setText(caption(relay));
        if (!setup.name(input).isEmpty())
            namedLabel = qMax(namedLabel, m_labels[i]->sizeHint().width());
        if (!setup.name(relay).isEmpty())
            namedBox = qMax(namedBox, box->sizeHint().width());
    }
    // The designed places; only the operator's own names move them, as far
    // as they need.
    const Design::NamedLayout layout = Design::layoutForNames(namedLabel, namedBox);
    for (int i = 0; i < 4; ++i) {
        QCheckBox *box = m_relays->box(Channel{Channel::Kind::Relay, i + 1});
        m_labels[i]->resize(qMax(Design::labelRect(i).width(), m_labels[i]->sizeHint().width()), m_labels[i]->height());
        box->setGeometry(layout.boxLeft, box->y(), qMax(Design::boxRect(i).width(), box->sizeHint().width()), box->height());
    }
    m_clientWidth = layout.clientWidth;
    fitClientArea();
}

void TfMain::showLinkStatus()
{
    // The link's own words: what is wrong with it, what is grey and why,
    // what did not go as asked.
    const LinkReport report = link()->report();
    stLink->setStatus(report.title, LinkTexts::problem(report));
    // In the caption too, where the window list and the keyboard reach it.
    setWindowTitle(QStringLiteral("Kavlet – ") + stLink->status());
}

void TfMain::onNotice(const QString &text)
{
    qWarning("kavlet: %s", qPrintable(text));
}

void TfMain::onStateFileProblem(const QString &problem, bool reading)
{
    // Not inside the report or read that led to it: the box's own loop
    // would hold up what the module says meanwhile.
    const std::string text = LinkTexts::stateFileProblem(problem, reading).toStdString();
    QTimer::singleShot(0, this, [text] { ShowException(Exception(text)); });
}

void TfMain::onEvent(const ChannelEvent &event)
{
    // A relay's obedience is said by its own line of the tooltip.
    if (!event.linkUp && event.channel.kind == Channel::Kind::Relay && event.fault == RelayFault::None)
        m_relays->showLastSwitch(event.channel, event);
    if (m_history)
        m_history->add(event);
}

void TfMain::forgetLastSwitches()
{
    for (const Channel &relay : Channel::relays())
        m_relays->showLastSwitch(relay, std::nullopt);
}

void TfMain::showHistory()
{
    if (!m_history) {
        m_history = new HistoryWindow(m_access->events(), [this](const Channel &channel) { return caption(channel); },
                                      this);
        m_history->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_history->show();
    m_history->raise();
    m_history->activateWindow();
}
