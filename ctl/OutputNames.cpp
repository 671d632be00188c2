/*
 * Tidies and checks the operator's names for the outputs, and builds the label that messages show.
 * checkOutputNames changes the array it is given, so the caller goes on with that same array.
 */
#include "OutputNames.h"

namespace velkast::ctl {

std::optional<OutputNamesFault> checkOutputNames(OutputNames& names)
{
    for (std::size_t i = 0; i < names.size(); ++i) {
        QString& name = names[i];
        // Trimmed before the length test, so outer blanks do not count towards the limit; a name
        // of blanks alone becomes empty, which outputLabel shows as unnamed.
        name = name.trimmed();
        const auto fault = [&](const QString& what) {
            return OutputNamesFault{QStringLiteral("[Outputs] %1 in Velkast.ini: %2").arg(i + 1).arg(what)};
        };
        if (name.size() > longestOutputName)
            return fault(QStringLiteral("a name of at most %1 characters").arg(longestOutputName));
        for (const QChar c : name) {
            if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
                return fault(QStringLiteral("a name without control characters"));
        }
    }
    return std::nullopt;
}

QString outputLabel(const OutputNames& names, int output)
{
    // `output` must be 1 to 8: output 3 reads names[2].
    const QString& name = names[std::size_t(output - 1)];
    return name.isEmpty() ? QStringLiteral("output %1").arg(output)
                          : QStringLiteral("output %1 (%2)").arg(output).arg(name);
}

} // namespace velkast::ctl
