// The program body: the application, its one window, and the message loop.
#include "Unit4.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velkast"));
    TForm4 Form4; // runs FormCreate: port scan, log cleared, remembered port selected
    Form4.show();
    return QApplication::exec();
    // Leaving scope runs FormDestroy (the port memory is written), then the port closes.
}
