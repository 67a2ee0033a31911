/*
 * Shows the event log as a table, newest row on top. The constructor copies what the log holds at
 * that moment and keeps no reference to it, so later events have to be passed to add() one by one.
 * Both ways go through insert(), which turns an event into a row of finished texts.
 */
#include "HistoryWindow.h"

#include "EventLog.h"
#include "EventTexts.h"
#include "LinkTexts.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

HistoryWindow::HistoryWindow(const EventLog &events, std::function<QString(const Channel &)> defaultName,
                             QWidget *parent)
    : QDialog(parent), m_list(new QTreeWidget(this)), m_defaultName(std::move(defaultName)),
      m_capacity(events.capacity())
{
    setObjectName(QStringLiteral("fHistory"));
    setWindowTitle(tr("Historie – Kavlet"));
    m_list->setObjectName(QStringLiteral("lvHistory"));
    m_list->setAccessibleName(tr("Historie"));
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setHeaderLabels({tr("Čas"), tr("Kanál"), tr("Stav"), tr("Předtím"), tr("Zdroj")});
    m_list->header()->setStretchLastSection(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(m_list);
    // Index 0 is the newest event, so using the index as the row keeps the log's order.
    for (int i = 0; i < events.size(); ++i)
        insert(i, events.newest(i));
    // Done after filling, since widths come from the contents; the last column is left out because
    // it stretches.
    for (int column = 0; column < m_list->columnCount() - 1; ++column)
        m_list->resizeColumnToContents(column);
    resize(560, 320);
}

void HistoryWindow::add(const ChannelEvent &event)
{
    insert(0, event);
    // With a capacity of 100, the 101st row pushes out the bottom one. Taking an item hands its
    // ownership to the caller, hence the delete.
    while (m_list->topLevelItemCount() > m_capacity)
        delete m_list->takeTopLevelItem(m_list->topLevelItemCount() - 1);
}

void HistoryWindow::insert(int row, const ChannelEvent &event)
{
    QTreeWidgetItem *item = nullptr;
    // linkUp is optional: having a value marks an event of the link, and the value tells whether
    // it came back or was lost.
    if (event.linkUp) {
        // The link itself: lost, or back, and what it said then.
        item = new QTreeWidgetItem({EventTexts::when(event.time), tr("Spojení"),
                                    *event.linkUp ? tr("obnoveno") : tr("ztraceno"), QString(), event.linkText});
    } else {
        // The name is settled when the row is made, so a later renaming leaves this row as it was.
        const QString name = event.name.isEmpty() ? m_defaultName(event.channel) : event.name;
        item = new QTreeWidgetItem({EventTexts::when(event.time), name, EventTexts::stateText(event),
                                    LinkTexts::stateWord(event.previous), EventTexts::madeBy(event)});
    }
    item->setToolTip(0, IsoTime(event.time));
    // The item is created without a parent; the list owns it from here on.
    m_list->insertTopLevelItem(row, item);
}
