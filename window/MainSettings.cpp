#include "Main.h"

#include "ErrorDisplay.h"
#include "Exception.h"
#include "IniFile.h"
#include "SettingsKeys.h"

#include <QLayout>
#include <QMenuBar>

void TfMain::LoadINI()
{
    const IniFile ini(QString::fromLatin1(kSettingsFileName));
    if (const QString problem = ini.problem(); !problem.isEmpty())
        ShowException(Exception(problem.toStdString())); // and go on with the defaults
    SavedPort = ini.readInteger(kCommunicationsSection, kPortKey, kDefaultPort);
    const int top = ini.readInteger(kFormSection, kTopKey, kNoPosition);
    const int left = ini.readInteger(kFormSection, kLeftKey, kNoPosition);
    if (top == kNoPosition && left == kNoPosition)
        return;
    // The frame's corner, as SaveINI stores it; the window's size is needed
    // to tell whether it is on a screen.
    ensurePolished();
    MainMenu1->ensurePolished();
    layout()->activate();
    const QPoint stored(left != kNoPosition ? left : x(), top != kNoPosition ? top : y());
    move(onAScreen(stored));
}

void TfMain::SaveINI()
{
    IniFile ini(QString::fromLatin1(kSettingsFileName));
    // One replacement of the file: a crash leaves the old settings or the new ones.
    ini.beginUpdate();
    ini.writeInteger(kCommunicationsSection, kPortKey, Kavlet1->ComNumber());
    ini.writeInteger(kFormSection, kTopKey, y());
    ini.writeInteger(kFormSection, kLeftKey, x());
    ini.commit();
}
