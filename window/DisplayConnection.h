#pragma once

// How the window's pixels reach the display; set before the application connects to it.
//
// On X11 Qt hands each flushed paint to the X server in shared memory, and before it paints over
// those pixels again it waits a round trip for the server to have read them. Each new line of the log
// paints its strip and an indicator where the line before painted them, so every line waited once;
// the program and the X server both spend less sending the strip's 22 kB in the connection itself.
// Elsewhere this does nothing.
void sendPaintsInTheConnection();
