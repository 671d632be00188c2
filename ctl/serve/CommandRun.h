#pragma once

// refusal          the response to a command that never went on the line, for its reason
// alreadyThere     the response to ON or OFF for an output every account has in that state already
// pressedResponse  presses the command's output on the link and says what it came to
// lostResponse     the response to a command whose press the device's loss cut short

#include "CommandPump.h"
#include "Failure.h"
#include "Link.h"
#include "Messages.h"

#include <QString>

#include <chrono>
#include <optional>

namespace velkast::ctl::serve {

Response refusal(int output, const QString& wanted, Outcome reason, const QJsonValue& transaction);
Response refusal(const PendingCommand& command, Outcome reason);

// Nothing unless the state is one that every account of the radio gives: nothing since can have
// changed it.
std::optional<Response> alreadyThere(const protocol::SwitchExchange& exchange, const PendingCommand& command);

// Returns: the response; its failure, when not done as asked, the press's outcome as pressFailure gives
//   it.
// Throws:
//   serial::PortError  the device went away or failed meanwhile, as Link::press
Response pressedResponse(Link& link, const PendingCommand& command, const QString& where,
                         std::chrono::milliseconds timeout, int retries);

Response lostResponse(const PendingCommand& command, const Failure& loss);

} // namespace velkast::ctl::serve
