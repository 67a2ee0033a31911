#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "ModuleLink.h"

class ModuleAccess;

// One module the panel shows, through its own way in: the link it follows
// and the events of this session, and a single "changed" for whatever of
// them changed, so that the pages hear of a burst of changes once.
class ModuleSite : public QObject
{
    Q_OBJECT

public:
    // Takes the access, opened or not.
    ModuleSite(ModuleAccess *access, const QString &id, QObject *parent = nullptr);

    ModuleAccess &access() const { return *m_access; }
    ModuleLink *link() const;
    // The module's id on the broker; empty for the one module of the panel.
    const QString &id() const { return m_id; }

signals:
    void changed();

private:
    void follow(ModuleLink *link);
    void noteChange();

    ModuleAccess *m_access;
    QPointer<ModuleLink> m_followed;
    QString m_id;
    bool m_pending = false;
};
