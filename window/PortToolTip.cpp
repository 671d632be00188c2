/*
 * Joins up to two headed lists into lines of text.
 */
#include "PortToolTip.h"

QString portToolTip(const QStringList& leftOut, const QStringList& notes)
{
    QStringList tip;
    // A heading goes in only with entries, so empty lists add nothing.
    if (!leftOut.isEmpty())
        tip << QStringLiteral("Not listed:") << leftOut;
    if (!notes.isEmpty())
        tip << QStringLiteral("Listed, with a note:") << notes;
    return tip.join(QLatin1Char('\n'));
}
