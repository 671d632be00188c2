#include "DisplayConnection.h"

#include <QByteArray>

void sendPaintsInTheConnection()
{
    // Read by Qt's X11 platform as it connects; any value turns shared memory off.
    qputenv("QT_XCB_NO_MITSHM", "1");
}
