#pragma once

// velkast-ctl: the outputs from scripts. main.cpp parses the call and runs one of these commands:
//
// Commands.h     (this file) listPorts, pressOrSet, monitor, serveOutputs, manageService: one file a
//                command
// Call.h         parseCall: the arguments as a call, help, version or usage fault; commandName
// HelpText.h     helpDescription, exitStatusHelp, usageLine: --help from the facts it states
// Outputs.h      parseOutput, parseWantedState, parseComName: the arguments that name things
// ExitStatus.h   the exit statuses; failureKinds: each outcome's reason word, status and Modbus exception
// Failure.h      Failure: a failed call, its reason and its line for people
// PortChoice.h   choosePort, settingsPath, settingsResolver: which port and device, from the
//                arguments or the window's settings file
// PortFailure.h  portFailure, openPort: a port's error as velkast-ctl's failure
// Link.h         Link: the port held as the window holds it; press, watch, the lines sent and received
// HeldLink.h     HeldLink: the open sequence press, set and monitor share
// OutputPress.h  pressUntilWanted, pressFailure: set's rule (press until the state is confirmed)
// Report.h       printOut, printError, printJson, addFailure, stateWord: what a call prints
// LineRecord.h   receivedRecord, sentRecord: monitor's and serve's line in JSON
// TimeStamp.h    timeStamp: a time with its offset from UTC
// ServiceNames.h serviceName, virtualAccount, virtualAccountSid: a station's Windows service
// ServiceCommandLine.h  serveArguments, windowsCommandLine: the service's command line
// ServiceDataFolder.h   serviceDataFolder, serviceLogPath: the services' folder in ProgramData (Windows)
// serve/         serve: the outputs on an MQTT broker (map at the top of serve/Station.h)

#include "Call.h"

// Each prints its report and throws Failure when it fails, its JSON object printed already where the
// report holds it (`reported`).

namespace velkast::ctl {

// Every port whose device exists, and whether it is free.
// Throws:
//   Failure  Io: the settings file maps the ports but cannot be read
void listPorts(const Call& call);

// press and set: each output's command, confirmed by its answer-back; the outputs after the first
// that fails are not pressed.
// Throws:
//   Failure  as outputNamesFromSettings, choosePort and openPort throw them; the output's, as
//            pressFailure gives it (Refused, NoAnswerBack, StateUnknown, Undecodable, NotReached,
//            Interrupted); Io: the device went away or failed meanwhile
void pressOrSet(const Call& call);

// Every received line until a stop signal or the device goes away.
// Throws:
//   Failure  the port's, as choosePort and openPort throw them; Io: the device went away
void monitor(const Call& call);

// Holds the port and puts the outputs on an MQTT broker until a stop signal.
// Throws:
//   Failure  Usage: the settings or an [Outputs] name are wrong; the port's, as choosePort and
//            openPort throw them; Listen or Permission: the Modbus address cannot be taken;
//            Permission: the broker refused the connection for good; Io: serve's module cannot be
//            loaded (Linux)
void serveOutputs(const Call& call);

// A station's Windows service: install, remove, start or stop (ServiceCommand_win.cpp; elsewhere a
// usage fault that names systemd's unit).
void manageService(const Call& call);

} // namespace velkast::ctl
