#pragma once

// What the window shows, read as an operator reads it; for the window's tests.
#include "Kavlet.h"
#include "Main.h"
#include "ModuleAccess.h"

#include <QCheckBox>
#include <QTest>

// The lamps as 1 (green), 0 (red) or ? (grey).
inline QString lamps(TfMain *window)
{
    QString text;
    for (Shape *led : {window->Led1, window->Led2, window->Led3, window->Led4})
        text += led->brushColor() == kColorLime ? u'1' : led->brushColor() == kColorRed ? u'0' : u'?';
    return text;
}

// The relay boxes as 1 (ticked), 0 (clear) or ? (unknown: disabled or neither).
inline QString boxes(TfMain *window)
{
    QString text;
    for (QCheckBox *box : {window->cbReleR, window->cbReleS, window->cbReleT, window->cbReleU}) {
        if (!box->isEnabled() || box->checkState() == Qt::PartiallyChecked)
            text += u'?';
        else
            text += box->isChecked() ? u'1' : u'0';
    }
    return text;
}

// The caption, when the status line says the same below it; otherwise both.
inline QString linkShown(TfMain *window)
{
    const QString caption = window->windowTitle();
    if (caption == QStringLiteral("Kavlet – ") + window->stLink->status())
        return caption;
    return caption + QStringLiteral(" | status line: ") + window->stLink->status();
}

inline void click(QCheckBox *box)
{
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

// The port's component behind the window's way into the module, which the
// window itself never sees: whether it holds the port, and on which number.
inline TKavlet *portOf(TfMain *window)
{
    return window->findChild<TKavlet *>(QStringLiteral("Kavlet1"));
}

inline ModuleAccess *accessOf(TfMain *window)
{
    return window->findChild<ModuleAccess *>();
}
