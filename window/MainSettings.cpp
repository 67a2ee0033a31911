#include "Main.h"

#include "IniFile.h"
#include "SettingsKeys.h"

void TfMain::LoadINI()
{
    const IniFile ini(QString::fromLatin1(kSettingsFileName));
    SavedPort = ini.readInteger(kCommunicationsSection, kPortKey, kDefaultPort);
    const int top = ini.readInteger(kFormSection, kTopKey, kNoPosition);
    const int left = ini.readInteger(kFormSection, kLeftKey, kNoPosition);
    if (top != kNoPosition)
        move(x(), top);
    if (left != kNoPosition)
        move(left, y());
}

void TfMain::SaveINI()
{
    IniFile ini(QString::fromLatin1(kSettingsFileName));
    ini.writeInteger(kCommunicationsSection, kPortKey, Kavlet1->ComNumber());
    ini.writeInteger(kFormSection, kTopKey, y());
    ini.writeInteger(kFormSection, kLeftKey, x());
}
