// The window built: its design, widgets and menu.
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
