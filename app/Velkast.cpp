// The program body: the application, its one window, and the message loop.
#include "TerminationSignals.h"
#include "Unit4.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velkast"));
    // Outlives the window, so a signal can still end an error report shown while it is destroyed.
    const TerminationSignals closeOnSignal;
    TForm4 Form4; // runs FormCreate: port scan, log cleared, remembered port selected
    Form4.show();
    return QApplication::exec();
    // Leaving scope runs FormDestroy (the port memory is written), then the port closes.
}
