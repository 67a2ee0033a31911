/*
 * Shows the broker's modules as a filterable table and reports the one picked. A change of the
 * filter text or of the module list runs fill(), which rebuilds the rows from ModuleAccess and
 * restores the selection. A double click and the Ok button both end in choose(), so a pick passes
 * one check before moduleChosen is emitted and the dialog closes.
 */
#include "ModuleDialog.h"

#include "ModuleAccess.h"
#include "ModuleListTexts.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

ModuleDialog::ModuleDialog(ModuleAccess *access, QWidget *parent)
    : QDialog(parent), m_access(access), m_filter(new QLineEdit(this)), m_list(new QTreeWidget(this)),
      m_buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
{
    setObjectName(QStringLiteral("ModuleDialog"));
    setWindowTitle(tr("Moduly na serveru %1").arg(access->brokerStatus().address));
    m_filter->setObjectName(QStringLiteral("moduleFilter"));
    m_filter->setClearButtonEnabled(true);
    m_filter->setPlaceholderText(tr("část označení nebo názvu"));
    auto *prompt = new QLabel(tr("&Hledat:"), this);
    prompt->setBuddy(m_filter);

    m_list->setObjectName(QStringLiteral("moduleList"));
    m_list->setAccessibleName(tr("Moduly"));
    m_list->setHeaderLabels({tr("Modul"), tr("Název"), tr("Port"), tr("Most"), tr("Stav modulu")});
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    // Sorting stays on while fill() adds rows, so a new row goes to its sorted place and row 0 is
    // the first one shown, not the first one inserted.
    m_list->setSortingEnabled(true);
    m_list->sortByColumn(0, Qt::AscendingOrder);
    m_list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_list->setMinimumWidth(m_list->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 72);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(prompt);
    layout->addWidget(m_filter);
    layout->addWidget(m_list);
    layout->addWidget(m_buttons);

    connect(m_filter, &QLineEdit::textChanged, this, &ModuleDialog::fill);
    connect(m_access, &ModuleAccess::modulesChanged, this, &ModuleDialog::fill);
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) {
        choose(item->text(0));
    });
    connect(m_list, &QTreeWidget::currentItemChanged, this,
            [this] { m_buttons->button(QDialogButtonBox::Ok)->setEnabled(!current().isEmpty()); });
    connect(m_buttons, &QDialogButtonBox::accepted, this, [this] { choose(current()); });
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    fill();
}

QString ModuleDialog::filter() const
{
    return m_filter->text();
}

void ModuleDialog::setFilter(const QString &text)
{
    m_filter->setText(text);
}

// Column 0 holds the module id, which serves as the row's key; an empty string means that no row
// is current.
QString ModuleDialog::current() const
{
    return m_list->currentItem() ? m_list->currentItem()->text(0) : QString();
}

QStringList ModuleDialog::listed() const
{
    QStringList ids;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        ids << m_list->topLevelItem(i)->text(0);
    return ids;
}

// An id that is empty, filtered out or gone from the list is ignored and the dialog stays open.
// The signal goes out before accept(), so receivers get the id before the dialog finishes.
void ModuleDialog::choose(const QString &id)
{
    if (id.isEmpty() || !listed().contains(id))
        return;
    emit moduleChosen(id);
    accept();
}

void ModuleDialog::fill()
{
    // The choice under way stays chosen across a change of the list.
    const QString chosen = current();
    // clear() deletes the items, so the id had to be read first and the row is found again by id,
    // not by pointer.
    m_list->clear();
    QTreeWidgetItem *again = nullptr;
    for (const ListedModule &module : m_access->modules()) {
        if (!ModuleListTexts::matches(module, m_filter->text()))
            continue;
        auto *item = new QTreeWidgetItem(m_list, {module.id, module.name, module.port,
                                                   ModuleListTexts::bridge(module.bridgeRunning),
                                                   ModuleListTexts::module(module.module)});
        if (module.id == chosen)
            again = item;
    }
    // When the chosen module no longer passes the filter, the top row takes its place; an empty
    // list leaves nothing current.
    if (!again && m_list->topLevelItemCount() > 0)
        again = m_list->topLevelItem(0);
    m_list->setCurrentItem(again);
    // Set here as well, since a list that was empty and stays empty brings no currentItemChanged.
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(again != nullptr);
}
