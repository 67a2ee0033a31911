#pragma once

#include "Kavlet.h"
#include "Shape.h"

#include <QMainWindow>

#include <array>

class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QMenuBar;

// The operator's window: four lamps for the inputs, four boxes for the
// relays, and the menu "Konec", "Aktualizace", "Port". It owns the module
// component Kavlet1 and keeps port and position in the settings file.
class TfMain : public QMainWindow
{
    Q_OBJECT

public:
    explicit TfMain(QWidget *parent = nullptr);
    ~TfMain() override;

    // The window's parts, by their design names.
    QMenuBar *MainMenu1;
    QAction *Konec1;
    QAction *Aktualizace1;
    QMenu *Port1;
    QAction *miCOM1;
    QAction *miCOM2;
    QAction *miCOM3;
    QAction *miCOM4;
    Shape *Led1;
    Shape *Led2;
    Shape *Led3;
    Shape *Led4;
    QLabel *Label1;
    QLabel *Label2;
    QLabel *Label3;
    QLabel *Label4;
    QCheckBox *cbReleR;
    QCheckBox *cbReleS;
    QCheckBox *cbReleT;
    QCheckBox *cbReleU;
    TKavlet *Kavlet1;

    ColorRef ColBool(bool Flag) const;
    void LoadINI();
    void SaveINI();

    void FormShow();
    void FormClose();
    void Aktualizace1Click();
    void cbReleClick(QObject *Sender);
    void Kavlet1Change(QObject *Sender, char Input, bool Status, TDateTime Time);
    void Port1Click();
    void PortClick(QObject *Sender);
    void Konec1Click();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildDesign();
    void buildMenu();
    // Notes how the last open of the current port went, for the port menu's tooltips.
    void noteOpenResult();
    void updatePortHints();

    std::array<QAction *, 4> m_portItems{};
    std::array<OpenFailure, 4> m_portFailures{};
    bool m_shown = false;
};

// The main window, once created.
extern TfMain *fMain;
// The port read from the settings, until the window opens the module with it.
extern int SavedPort;
