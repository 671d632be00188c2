#pragma once

namespace velkast::ctl {

// Whether stdout shows colour escapes as colour: a terminal, not a pipe or a file.
bool stdoutTakesColour();

} // namespace velkast::ctl
