#pragma once

#include "WebSettings.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QString>

struct ListedModule;

// The panel's HTML pages, from the templates among its resources with the
// words filled in, in the language installed now and escaped.
class Pages
{
    Q_DECLARE_TR_FUNCTIONS(Pages)

public:
    // error: why the last try failed; empty for none.
    static QByteArray login(const QString &error);
    // The panel of one module; the page's script fills it from the live state.
    static QByteArray panel(const QString &title, const QString &user, WebUser::Role role, bool backToList);
    static QByteArray moduleList(const QList<ListedModule> &modules, const QString &user);

    // The words of a failed login: a wrong name and a wrong password alike.
    static QString loginRefused();
    static QString loginWait(qint64 seconds);
    // Too many logins are being checked at once.
    static QString loginBusy();
    // "cs" or "en": the language the page is in.
    static QString language();
};
