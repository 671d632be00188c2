#pragma once

// velkast-ctl: the outputs from scripts. main.cpp parses the call and runs one of these commands:
//
// Commands.h     (this file) listPorts, pressOrSet, monitor, serveOutputs, manageService: one file a
//                command
// Call.h         parseCall: the arguments as a call, help, version or usage fault; commandName
// HelpText.h     helpDescription, exitStatusHelp, usageLine: --help from the facts it states
// Outputs.h      parseOutput, parseWantedState, parseComName: the arguments that name things
// ExitStatus.h   the exit statuses, and each failure's reason word and status (failureKind)
// Failure.h      Failure: a failed call, its reason and its line for people
// PortChoice.h   choosePort, settingsPath, settingsResolver: which port and device, from the
//                arguments or the window's settings file
// PortFailure.h  portFailure, openPort: a port's error as velkast-ctl's failure
// Link.h         Link: the port held as the window holds it; press, watch, the lines sent and received
// HeldLink.h     HeldLink: the open sequence press, set and monitor share
// OutputPress.h  pressOutput, pressFailure: set's rule (press until the state is confirmed)
// Report.h       printOut, printError, printJson, addFailure, stateWord: what a call prints
// LineRecord.h   receivedRecord, sentRecord: monitor's and serve's line in JSON
// TimeStamp.h    timeStamp: a time with its offset from UTC
// ServiceNames.h serviceName, virtualAccount, virtualAccountSid: a station's Windows service
// ServiceCommandLine.h  serveArguments, windowsCommandLine: the service's command line
// serve/         serve: the outputs on an MQTT broker (map at the top of serve/Station.h)

#include "Call.h"

// Each prints its report and throws Failure when it fails.

namespace velkast::ctl {

// Every port whose device exists, and whether it is free.
void listPorts(const Call& call);

// press and set: each output's command, confirmed by its answer-back.
void pressOrSet(const Call& call);

// Every received line until a stop signal or the device goes away.
void monitor(const Call& call);

// Holds the port and puts the outputs on an MQTT broker until a stop signal.
void serveOutputs(const Call& call);

// A station's Windows service: install, remove, start or stop (ServiceCommand_win.cpp; elsewhere a
// usage fault that names systemd's unit).
void manageService(const Call& call);

} // namespace velkast::ctl
