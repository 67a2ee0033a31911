/*
 * Runs a menu with a fixed part, the four COM items, and a part rebuilt at each opening from the
 * reported devices and the broker's modules. A choice is not acted on here: it leaves as
 * comChosen, deviceChosen or moduleChosen, and writeDevice() is there to store a device path.
 * Results of opening a port come in through noteOpenResult() and are kept per COM number until
 * updateHints() turns them into tooltips. On opening, listDevices() must run before updateHints(),
 * which looks up adapter names in the list it fetched.
 */
#include "PortMenu.h"

#include "DevicePathDialog.h"
#include "ErrorDisplay.h"
#include "Exception.h"
#include "IniFile.h"
#include "LinkTexts.h"
#include "ModuleAccess.h"
#include "ModuleDialog.h"
#include "ModuleListTexts.h"
#include "SettingsKeys.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

#include <algorithm>

QString PortHint(const QString &device, const PortNote &note, const SerialDevice::Ownership &owner,
                 const QString &adapter)
{
    // A free function has no tr() of its own, so the texts are translated in PortMenu's context.
    QString hint = PortMenu::tr("Zařízení: %1").arg(device);
    if (!adapter.isEmpty())
        hint += u'\n' + PortMenu::tr("Adaptér: %1").arg(adapter);
    if (note.failure == OpenFailure::None)
        return hint;
    // A lost device did open once, so it gets the time it went away instead of a reason for a
    // failed open.
    if (note.failure == OpenFailure::DeviceLost)
        return hint + u'\n' + PortMenu::tr("Zařízení bylo odpojeno v %1").arg(LinkTexts::clockTime(note.lostAt));
    return hint + u'\n'
           + PortMenu::tr("Poslední otevření selhalo: %1")
                 .arg(LinkTexts::failureReason(note.failure, owner, note.holder));
}

PortMenu::PortMenu(QMenu *menu, ModuleAccess *access, QWidget *window)
    : QObject(window), m_menu(menu), m_access(access), m_window(window), m_group(new QActionGroup(this))
{
    m_menu->setToolTipsVisible(true);
    // No COM item is checked while a module through a broker is shown.
    m_group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    const QString captions[] = {tr("&COM 1"), tr("C&OM 2"), tr("CO&M 3"), tr("COM &4")};
    for (int i = 0; i < 4; ++i) {
        QAction *item = m_menu->addAction(captions[i]);
        item->setObjectName(QStringLiteral("miCOM%1").arg(i + 1));
        item->setCheckable(true);
        m_group->addAction(item);
        // triggered comes from the user's activation and not from setChecked(), so markCurrent()
        // can move the mark without emitting comChosen.
        connect(item, &QAction::triggered, this, [this, item] { emit comChosen(item); });
        m_comItems[i] = item;
    }
    m_menu->addSeparator();
    // Receivers of opening() run first, so what they change is already in the lists and tooltips
    // built after it.
    connect(m_menu, &QMenu::aboutToShow, this, [this] {
        emit opening();
        listDevices();
        updateHints();
    });
}

int PortMenu::comNumberOf(const QObject *item) const
{
    for (int i = 0; i < 4; ++i) {
        if (m_comItems[i] == item)
            return i + 1;
    }
    return 0;
}

// The two cases exclude each other: a module shown clears the COM marks, otherwise checking one
// item makes the group uncheck the rest. Number 7 without a module, for example, changes nothing.
void PortMenu::markCurrent()
{
    const int number = m_access->comNumber();
    if (!m_access->module().isEmpty()) {
        for (QAction *item : m_comItems)
            item->setChecked(false);
    } else if (number >= 1 && number <= 4) {
        m_comItems[number - 1]->setChecked(true);
    }
}

// The note goes to the COM number in use at the time of the call, so COM 3 writes m_notes[2].
// Numbers without a menu item and reports without a device are dropped. A report without a failure
// overwrites an earlier one, which removes the reason from the tooltip.
void PortMenu::noteOpenResult(const LinkReport &report)
{
    const int number = m_access->comNumber();
    if (number < 1 || number > 4 || report.device.isEmpty())
        return;
    PortNote &note = m_notes[number - 1];
    // The Lost state takes precedence over the report's own failure, so PortHint() shows the time
    // of the loss.
    note.failure = report.state == LinkState::Lost ? OpenFailure::DeviceLost : report.failure;
    note.lostAt = report.lostAt;
    note.holder = report.holder;
}

// The path is checked before the file is touched, so a refused one throws and leaves the settings
// as they were. With COM 2 in use the key written is COM2.
void PortMenu::writeDevice(const QString &path)
{
    if (!DevicePathDialog::isUsablePath(path))
        throw Exception("Invalid device path");
    IniFile(QString::fromLatin1(kSettingsFileName))
        .writeString(QString::fromLatin1(kPortsSection),
                     QStringLiteral("COM%1").arg(m_access->comNumber()), path);
}

// Whatever is added through here is recorded in m_entries, which is how the next listDevices()
// knows what to remove; the COM items are not recorded and stay.
QAction *PortMenu::addEntry(const QString &text)
{
    QAction *item = m_menu->addAction(text);
    m_entries.append(item);
    return item;
}

void PortMenu::listDevices()
{
    for (QAction *item : std::as_const(m_entries)) {
        m_menu->removeAction(item);
        // Deletion waits for the event loop, so an action that is still delivering its own signal
        // is not destroyed under it.
        item->deleteLater();
    }
    m_entries.clear();
    m_devices = m_listDevices ? m_listDevices() : QList<SerialDeviceInfo>();

    const int number = m_access->comNumber();
    const QString current = m_access->deviceOf(number);
    addEntry(tr("Zařízení pro COM %1:").arg(number))->setEnabled(false);
    if (m_devices.isEmpty())
        addEntry(tr("(systém nehlásí žádné sériové zařízení)"))->setEnabled(false);
    // Points into m_devices, and the loop compares addresses with it, so at most one item is
    // checked. The list must not be changed or detached in between; as_const keeps the loop from
    // detaching it.
    const SerialDeviceInfo *inUse = FindListedDevice(m_devices, current);
    for (const SerialDeviceInfo &device : std::as_const(m_devices)) {
        QAction *item = addEntry(device.label());
        item->setObjectName(QStringLiteral("miDevice"));
        // Stored by its stable name, which stays when the adapter goes into another socket.
        const QString stored = SerialDevice::stablePath(device.systemLocation, m_stableNameFolder);
        item->setData(stored);
        item->setToolTip(tr("Zapíše %1 jako COM %2").arg(stored).arg(number));
        // Device items stay out of m_group: the mark of the device and the mark of its COM number
        // stand side by side.
        item->setCheckable(true);
        item->setChecked(&device == inUse);
        connect(item, &QAction::triggered, this, [this, item] { emit deviceChosen(item->data().toString()); });
    }
    QAction *other = addEntry(tr("&Jiné zařízení…"));
    other->setObjectName(QStringLiteral("miOtherDevice"));
    connect(other, &QAction::triggered, this, [this] { RunHandler([this] { askForDevicePath(); }); });
    listModules();
}

// Without a broker the menu gets nothing more, not even a separator. A broker that is not
// connected gets its heading and one disabled line.
void PortMenu::listModules()
{
    if (!m_access->hasBroker())
        return;
    const BrokerStatus broker = m_access->brokerStatus();
    // The separator does not come from addEntry(), so it is recorded by hand; otherwise one more
    // would pile up at each opening.
    m_entries.append(m_menu->addSeparator());
    addEntry(tr("Moduly na serveru %1:").arg(broker.address))->setEnabled(false);
    if (!broker.connected) {
        addEntry(tr("(server nedostupný)"))->setEnabled(false);
        return;
    }
    const QList<ListedModule> modules = m_access->modules();
    if (modules.isEmpty())
        addEntry(tr("(žádné moduly)"))->setEnabled(false);
    const QString shown = m_access->module();
    // A few as items, the one shown among them; the rest in a dialog.
    QList<ListedModule> items = modules.mid(0, kModuleItems);
    // With 5 modules all are items. With 8, the first 4 are, and the one shown is added as the
    // fifth if it is further down, say the seventh; if it is among the first 4, or none is shown,
    // there are just 4 items.
    if (modules.size() > kModuleItems) {
        items = modules.mid(0, kModuleItems - 1);
        const auto isShown = [&shown](const ListedModule &module) { return module.id == shown; };
        if (!std::any_of(items.begin(), items.end(), isShown)) {
            const auto it = std::find_if(modules.begin(), modules.end(), isShown);
            if (it != modules.end())
                items.append(*it);
        }
    }
    for (const ListedModule &module : std::as_const(items)) {
        QAction *item = addEntry(
            QStringLiteral("%1 – %2").arg(ModuleListTexts::label(module), ModuleListTexts::summary(module)));
        item->setObjectName(QStringLiteral("miModule"));
        item->setData(module.id);
        item->setToolTip(tr("Port: %1\nVerze: %2").arg(module.port, module.version));
        item->setCheckable(true);
        // In the same group as the COM items, so checking a module unchecks the port and the other
        // way round.
        m_group->addAction(item);
        item->setChecked(shown == module.id);
        connect(item, &QAction::triggered, this, [this, item] { emit moduleChosen(item->data().toString()); });
    }
    if (modules.size() > items.size()) {
        // The number is the total that the dialog offers, not what is left over: with 8 modules it
        // says 8, though 4 or 5 are already listed above.
        QAction *more = addEntry(tr("&Další moduly (%1)…").arg(modules.size()));
        more->setObjectName(QStringLiteral("miMoreModules"));
        connect(more, &QAction::triggered, this, [this] { RunHandler([this] { chooseAmongMany(); }); });
    }
}

// The dialog belongs to the window and deletes itself when closed. Its signal is passed straight
// on, so a pick there reaches the same receivers as a pick in the menu.
void PortMenu::chooseAmongMany()
{
    auto *dialog = new ModuleDialog(m_access, m_window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &ModuleDialog::moduleChosen, this, &PortMenu::moduleChosen);
    // Window-modal without a nested event loop: reports keep coming meanwhile.
    dialog->open();
}

// Covers all four COM items, not only the one in use. Ownership is asked for again each time, so
// the reason follows the device's present owner. A device that the system does not list gets no
// adapter line.
void PortMenu::updateHints()
{
    for (int i = 0; i < 4; ++i) {
        const QString device = m_access->deviceOf(i + 1);
        const SerialDeviceInfo *listed = FindListedDevice(m_devices, device);
        m_comItems[i]->setToolTip(PortHint(device, m_notes[i], SerialDevice::ownership(device),
                                           listed ? listed->adapterName() : QString()));
    }
}

void PortMenu::askForDevicePath()
{
    const int number = m_access->comNumber();
    auto *dialog = new DevicePathDialog(number, m_access->deviceOf(number),
                                        IniFile(QString::fromLatin1(kSettingsFileName)).fileName(), m_window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The path is read on acceptance, while the dialog still exists; a cancelled dialog emits
    // nothing.
    connect(dialog, &QDialog::accepted, this, [this, dialog] { emit deviceChosen(dialog->path()); });
    // Window-modal without a nested event loop: reports keep coming meanwhile.
    dialog->open();
}
