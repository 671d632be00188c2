#pragma once

namespace velkast::sim {

// Says on standard error what failed and errno's text.
void fail(const char* what);

} // namespace velkast::sim
