#include "ErrorBox.h"
#include "Main.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    InstallErrorBox();
    TfMain window;
    window.show();
    return application.exec();
}
