/*
 * Builds the login, panel and module list pages as UTF-8 HTML. The helper page takes a template
 * from the resources, puts in the shared head and replaces placeholders such as {{title}} by the
 * words the public methods hand it. Those words are translated while the page is built, so the
 * language has to be installed before the call and stay until it returns.
 */
#include "Pages.h"

#include "ModuleAccess.h"
#include "ModuleListTexts.h"

#include <QFile>
#include <QHash>

namespace {

// A resource that cannot be opened gives an empty text and no error.
QString resource(const QString &name)
{
    QFile file(QStringLiteral(":/web/%1").arg(name));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The template with the head every page shares, then the words.
QString page(const QString &name, const QHash<QString, QString> &words)
{
    QString text = resource(name);
    // The head goes in first, so that placeholders inside it are filled by the loop below. The
    // match includes the line's end: in a template {{head}} has to be the last thing on its line.
    text.replace(QStringLiteral("{{head}}\n"), resource(QStringLiteral("head.html")));
    // A key is replaced wherever it occurs; a placeholder whose key is not among the words stays
    // in the page as it is.
    for (auto it = words.constBegin(); it != words.constEnd(); ++it)
        text.replace(QStringLiteral("{{%1}}").arg(it.key()), it.value());
    return text;
}

// For text and for attributes in double quotes: a name with < in it is shown, not read as a tag.
// Single quotes are left alone.
QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

} // namespace

QString Pages::language()
{
    // The translation says which language it is; the design's is Czech.
    return tr("cs", "the page's language code");
}

QString Pages::loginRefused()
{
    return tr("Nesprávné jméno nebo heslo.");
}

QString Pages::loginWait(qint64 seconds)
{
    return tr("Příliš mnoho nezdařených pokusů. Zkuste to znovu za %1 s.").arg(seconds);
}

QString Pages::loginBusy()
{
    return tr("Právě se ověřuje mnoho přihlášení. Zkuste to znovu za chvíli.");
}

QByteArray Pages::login(const QString &error)
{
    // The figures in "waits" are written into the sentence, not filled in, so other waits need
    // this text and its translation changed. An empty error hides its place through error_hidden.
    return page(QStringLiteral("login.html"),
                {{"lang", language()},
                 {"title", escaped(tr("Kavlet – přihlášení"))},
                 {"heading", escaped(tr("Přihlášení"))},
                 {"user", escaped(tr("Jméno"))},
                 {"password", escaped(tr("Heslo"))},
                 {"submit", escaped(tr("Přihlásit"))},
                 {"error", escaped(error)},
                 {"waits", escaped(tr("Po pěti nezdařených pokusech se jménem nebo z jedné adresy se čeká 30 s, "
                                      "po každém dalším dvakrát déle, nejvýše 15 minut."))},
                 {"error_hidden", error.isEmpty() ? QStringLiteral("hidden") : QString()}})
        .toUtf8();
}

QByteArray Pages::panel(const QString &title, const QString &user, WebUser::Role role, bool backToList)
{
    // In both hidden words empty means shown: the viewer's note for a viewer, the way back when
    // there is a list to go back to.
    return page(QStringLiteral("panel.html"),
                {{"lang", language()},
                 {"title", escaped(title)},
                 {"user", escaped(user)},
                 {"role", WebUser::roleName(role)},
                 {"logout", escaped(tr("Odhlásit"))},
                 {"inputs", escaped(tr("Vstupy"))},
                 {"relays", escaped(tr("Relé"))},
                 {"refresh", escaped(tr("Aktualizace"))},
                 {"history", escaped(tr("Historie"))},
                 {"connecting", escaped(tr("Připojuje se…"))},
                 {"reconnecting", escaped(tr("Spojení přerušeno, znovu se připojuje…"))},
                 {"viewer", escaped(tr("Jen prohlížení: přepínat smí operátor."))},
                 {"viewer_hidden", role == WebUser::Role::Viewer ? QString() : QStringLiteral("hidden")},
                 {"refused", escaped(tr("Odmítnuto"))},
                 {"unconfirmed", escaped(tr("Modul nepotvrdil"))},
                 {"modules", escaped(tr("Moduly"))},
                 {"back_hidden", backToList ? QString() : QStringLiteral("hidden")}})
        .toUtf8();
}

QByteArray Pages::moduleList(const QList<ListedModule> &modules, const QString &user)
{
    QString items;
    for (const ListedModule &module : modules) {
        // One arg call takes all four values, so a "%3" inside a module's label stays as it is.
        // They are escaped here because items goes into the template as finished HTML.
        items += QStringLiteral("<li><a href=\"/modules/%1/\">%2</a> <span class=\"info\">%3 – %4</span></li>\n")
                     .arg(escaped(module.id), escaped(ModuleListTexts::label(module)), escaped(module.port),
                          escaped(ModuleListTexts::summary(module)));
    }
    if (modules.isEmpty())
        items = QStringLiteral("<li>%1</li>").arg(escaped(tr("Na serveru MQTT není žádný modul.")));
    return page(QStringLiteral("modules.html"),
                {{"lang", language()},
                 {"title", escaped(tr("Moduly"))},
                 {"user", escaped(user)},
                 {"logout", escaped(tr("Odhlásit"))},
                 {"items", items}})
        .toUtf8();
}
