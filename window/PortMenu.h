#pragma once

#include "LinkReport.h"
#include "SerialDeviceList.h"
#include "SerialDevice.h"

#include <QObject>

#include <array>

class ModuleAccess;
class QAction;
class QActionGroup;
class QMenu;
class QWidget;

// How the last attempt to open a port went, for its menu item's tooltip.
struct PortNote
{
    OpenFailure failure = OpenFailure::None;
    QDateTime lostAt;            // when the device went away
    SerialDevice::Holder holder; // who had it, when it was in use
};

// The tooltip of a "COM n" menu item: the device it opens, the adapter when
// the system lists it, and, when the last attempt failed or the device went
// away, why.
QString PortHint(const QString &device, const PortNote &note, const SerialDevice::Ownership &owner,
                 const QString &adapter = {});

// The "Port" menu: COM 1 to 4, the serial devices the system reports for
// the COM number in use, a device typed in, and the modules on the broker.
// A device chosen is written to the settings file's [Ports].
class PortMenu : public QObject
{
    Q_OBJECT

public:
    // Modules listed in the menu itself; more are chosen in a dialog.
    static constexpr int kModuleItems = 5;

    PortMenu(QMenu *menu, ModuleAccess *access, QWidget *window);

    const std::array<QAction *, 4> &comItems() const { return m_comItems; }
    // The COM number an item of the menu stands for, 1 to 4; 0 for any other object.
    int comNumberOf(const QObject *item) const;
    // Checks the item of the port or module in use; a COM number outside
    // the menu leaves the last mark as it was.
    void markCurrent();
    // Notes how the last open of the port in use went, for its tooltip.
    void noteOpenResult(const LinkReport &report);
    // Makes the device the one of the COM number in use in [Ports].
    void writeDevice(const QString &path);

    // Where the menu gets the serial devices the system reports, and the
    // folder of their stable names.
    void setDeviceLister(SerialDeviceLister lister) { m_listDevices = std::move(lister); }
    void setStableNameFolder(const QString &folder) { m_stableNameFolder = folder; }

signals:
    // The menu is opening: Port1Click runs.
    void opening();
    void comChosen(QObject *item);
    void deviceChosen(const QString &path);
    void moduleChosen(const QString &id);

private:
    void listDevices();
    void listModules();
    void updateHints();
    void askForDevicePath();
    void chooseAmongMany();
    QAction *addEntry(const QString &text);

    QMenu *m_menu;
    ModuleAccess *m_access;
    QWidget *m_window;
    std::array<QAction *, 4> m_comItems{};
    std::array<PortNote, 4> m_notes{};
    QActionGroup *m_group;
    SerialDeviceLister m_listDevices = ListSerialDevices;
    QString m_stableNameFolder = SerialDevice::stableNameFolder();
    QList<SerialDeviceInfo> m_devices;
    QList<QAction *> m_entries;
};
