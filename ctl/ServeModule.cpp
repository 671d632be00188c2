// The module velkast-serve (Linux): serve with every library it links, which velkast-ctl loads only
// to serve. Its one entry point is looked up by name.
#include "Commands.h"

extern "C" __attribute__((visibility("default"))) void velkastServeOutputs(const velkast::ctl::Call& call)
{
    velkast::ctl::serveOutputs(call);
}
