#pragma once

#include "ChannelSetup.h"
#include "ModuleAccess.h"
#include "RemoteSettings.h"

#include <QHash>
#include <QObject>

class ModuleSite;

// The modules the panel shows: one (on a port, or one module through a
// broker), or every module on a broker, each opened when first shown.
class Sites : public QObject
{
    Q_OBJECT

public:
    // The one module, opened.
    explicit Sites(ModuleSite *single, QObject *parent = nullptr);
    // Every module on the broker; none opened yet.
    explicit Sites(const RemoteSettings &broker, QObject *parent = nullptr);

    bool listing() const { return m_single == nullptr; }
    ModuleSite *single() const { return m_single; }
    // The broker's list (listing only).
    ModuleAccess *directory() const { return m_directory; }
    // The module of the id through its own way in, opened at its first
    // call; null for an id the broker does not list.
    ModuleSite *site(const QString &id);
    QList<ModuleSite *> all() const;

signals:
    void siteOpened(ModuleSite *site);

private:
    ModuleSite *m_single = nullptr;
    RemoteSettings m_broker;
    ModuleAccess *m_directory = nullptr;
    QHash<QString, ModuleSite *> m_sites;
};
