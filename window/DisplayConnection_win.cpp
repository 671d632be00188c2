#include "DisplayConnection.h"

// A Windows window has no X server to wait for.
void sendPaintsInTheConnection()
{
}
