#pragma once

#include <QString>

namespace velkast::ctl {

// What velkast-ctl does, its commands and how it confirms a state: --help's description.
QString helpDescription();

// The exit statuses and the reason words, as --help ends.
QString exitStatusHelp();

// The one line of usage that follows a mistake in the arguments.
QString usageLine();

} // namespace velkast::ctl
