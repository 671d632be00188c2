#pragma once

// How the window's pixels reach the display, set before the application connects to it.
//
// On X11 Qt hands each flushed paint to the X server through shared memory, and before it paints
// those pixels again it waits for the server to have read them: a round trip. Each new line of the
// log paints its strip and the indicators at the same place as the line before, so every line waited
// for one. Sent in the connection's own requests, the strip and the indicators (a few kilobytes)
// cost the program and the server less than that wait, and a paint that big is rare (the window's
// first, or one that follows a selection). Elsewhere this changes nothing.
void sendPaintsInTheConnection();
