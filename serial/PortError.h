#pragma once

#include <stdexcept>

namespace velkast::serial {

// Every failure of the serial link: the text names the port and the reason.
class PortError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace velkast::serial
