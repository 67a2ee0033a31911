#pragma once

#include <QDialog>

class ModuleAccess;
class QDialogButtonBox;
class QLineEdit;
class QTreeWidget;

// Every module on the broker, for choosing one among many: typed part of
// an id or a name filters the list, which shows each module's port and
// both states, the bridge's and the module's, kept up to date while open.
class ModuleDialog : public QDialog
{
    Q_OBJECT

public:
    ModuleDialog(ModuleAccess *access, QWidget *parent = nullptr);

    QString filter() const;
    void setFilter(const QString &text);
    // The ids listed, as the filter leaves them.
    QStringList listed() const;
    // Chooses the listed module as a double click does.
    void choose(const QString &id);

signals:
    void moduleChosen(const QString &id);

private:
    void fill();
    QString current() const;

    ModuleAccess *m_access;
    QLineEdit *m_filter;
    QTreeWidget *m_list;
    QDialogButtonBox *m_buttons;
};
