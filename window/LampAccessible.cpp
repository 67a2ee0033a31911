/*
 * Gives screen readers a word for a lamp's present colour when they ask for its description,
 * through an accessibility factory that is registered with Qt once per process.
 */
#include "LampAccessible.h"

#include "LinkTexts.h"
#include "Shape.h"

#include <QAccessibleWidget>

namespace {

class LampAccessible : public QAccessibleWidget
{
public:
    explicit LampAccessible(Shape *lamp) : QAccessibleWidget(lamp, QAccessible::Indicator) {}

    QString text(QAccessible::Text kind) const override
    {
        if (kind != QAccessible::Description)
            return QAccessibleWidget::text(kind);
        switch (static_cast<const Shape *>(widget())->brushColor()) {
        case kColorLime:
            return LinkTexts::stateWord(true);
        case kColorRed:
            return LinkTexts::stateWord(false);
        // Any colour but lime and red, such as the grey of an unread input, is announced as
        // unknown.
        default:
            return LinkTexts::stateWord(std::nullopt);
        }
    }
};

QAccessibleInterface *lampInterface(const QString &className, QObject *object)
{
    // The name check is what makes the cast to Shape valid; null leaves the object to Qt's other
    // factories.
    if (className == QLatin1String("Shape") && object && object->isWidgetType())
        return new LampAccessible(static_cast<Shape *>(object));
    return nullptr;
}

} // namespace

void InstallLampAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(lampInterface);
        return true;
    }();
    Q_UNUSED(installed);
}
