#pragma once

// The window's controls keep their designer names (Unit4.ui); which is which:
//   Form4                the window itself (class TForm4)
//   ComboBox1            the port selector
//   Button1, Button2     OPEN, CLOSE
//   GroupBox1            the frame around the outputs
//   Button5 to Button12  OUT1 to OUT8
//   Shape1 to Shape8     the indicators of outputs 1 to 8
//   Memo1                the log
//   Label1               the set-up note for the radio module, under the log
//   ApdComPort1          the port component (made in code, not in the form)
//
// Each behaviour of the window is in the handler of its control (Unit4.cpp):
//   FormCreate               the port scan, the log cleared, the remembered port selected
//   FormDestroy              the port remembered in the settings file
//   Button1Click             OPEN: the chosen port opened, "COMPORT OPEN OK", "... NG" or "COMPORT ERROR"
//   Button2Click             CLOSE: the port closed, "COMPORT CLOSE"
//   Button5Click             OUT1 to OUT8: one command sent and logged with ">"
//   ApdComPort1TriggerAvail  received bytes: lines logged, answer-backs colour the indicators
//   ApdComPort1DeviceLost    the open port's device went away: "COMPORT ERROR"
// and beside it:
//   PortSetting.h   readPortSetting, writePortSetting: the remembered port ("Comport", "ComName")
//   PortToolTip.h   portToolTip: the ports the scan left out, and why
//   LogView.h       the log (Memo1): appendLines, selection, copy; LogLines.h its lines within their bounds
//   LogGlyphs.h     the code page's glyphs, measured and drawn without a text layout
//   LogViewAccessible.h  the log's text as a screen reader reads it
//   LogScrollBar.h  the log's scroll bar, set without signals, repainted only when what it shows changes
//   TShape.h        an indicator
//   ErrorReport.h   showErrorReport, runGuarded: the general error report
//   DisplayConnection.h  sendPaintsInTheConnection: how the paints reach an X server
//
// Kept on purpose, against Qt's naming, because the window's design names them, so that the design
// and the code read side by side: the controls and handlers above (TForm4, Button5Click, Memo1,
// Shape1 to Shape8 and the others) and resBuf, the line being received; the serial component's
// operations (setComNumber, PutString, GetChar, OnTriggerAvail and the others, TApdComPort.h); and
// the availability check's option that the port scan switches off (ShowPortsInUse, PortScan.h).

#include "AnswerBack.h"
#include "PortDevices.h"
#include "Receiver.h"
#include "SettingsFile.h"

#include <QString>
#include <QWidget>

#include <array>
#include <memory>

namespace Ui {
class TForm4;
}
namespace velkast::serial {
class TApdComPort;
}
class TShape;

// The one window: port selector, OPEN and CLOSE, OUT1 to OUT8 with their
// indicators, and the log. Its creation and destruction are the program's
// start-up and shut-down.
class TForm4 : public QWidget {
    Q_OBJECT

public:
    // Where the port memory lives and which device each port stands for; the
    // defaults are the settings file beside the executable, whose [Devices]
    // section maps the ports when no map is given.
    explicit TForm4(QWidget* parent = nullptr, QString settingsFile = velkast::settings::settingsFilePath(),
                    velkast::serial::DeviceResolver devices = {});
    ~TForm4() override;

    velkast::serial::TApdComPort* port() const { return ApdComPort1; }

public slots:
    void FormCreate();
    void FormDestroy();
    void Button1Click();
    void Button2Click();
    void Button5Click(QObject* Sender);
    void ApdComPort1TriggerAvail(velkast::serial::TApdComPort* CP, quint16 Count);
    void ApdComPort1DeviceLost();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Appends one or more lines (separated by LF) to the log.
    void log(const QString& lines);
    // The program is told to end while the window is still open (Windows ending the session): the
    // port is stored and closed now, once, without a message box.
    void sessionEnding();
    // Lime for an output that is on, white for one that is off; an output not named keeps its colour.
    void showOutputStates(const velkast::protocol::OutputStates& states);
    void connectHandlers();

    std::unique_ptr<Ui::TForm4> ui;
    QString settingsFile_;
    velkast::serial::DeviceResolver devices_;                      // none: the settings file's own map
    velkast::serial::TApdComPort* ApdComPort1;                     // child of the window
    velkast::receive::Receiver resBuf;                             // the line being received
    std::array<TShape*, velkast::protocol::outputCount> shapes_{}; // Shape1 to Shape8, found by name once
    bool sessionEnded_ = false;                                    // the port is stored and closed already
};
