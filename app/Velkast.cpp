// The program body: the application, its one window, and the message loop.
#include "Unit4.h"

#include "DisplayConnection.h"
#include "PortScan.h"
#include "StopSignals.h"

#include <QApplication>

#include <optional>

int main(int argc, char* argv[])
{
    // The port scan's look at the other programs (which of them have a device open) runs beside the
    // display's connection and the fonts, and ends with the window's creation: an OPEN looks afresh.
    std::optional<velkast::serial::LookAhead> lookAhead(std::in_place);
    sendPaintsInTheConnection();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velkast"));
    // SIGTERM, SIGINT and SIGHUP (a session that ends, kill, Ctrl+C) close the windows as a window
    // manager's close button does, so the main window's destruction stores the port and closes it
    // before the program ends. That also closes a message box waiting for the operator, so a second
    // signal ends a program whose exit is held up by the error report. Outlives the window, so a
    // signal can still end an error report shown while it is destroyed. A windowed program on
    // Windows has no console, so no console event reaches it: Windows ends it through its windows.
    const StopSignals closeOnSignal([] { QApplication::closeAllWindows(); });
    TForm4 Form4; // runs FormCreate: port scan, log cleared, remembered port selected
    lookAhead.reset();
    Form4.show();
    return QApplication::exec();
    // Leaving scope runs FormDestroy (the port memory is written), then the port closes.
}
