/*
 * Reads a set message into a SetRequest, or into a RefusedPayload that says why not.
 * parseSetPayload() takes either a bare word or a JSON object, and both forms have their word read
 * by wantOf(); wantWord() goes the other way, for answers.
 */
#include "SetRequest.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace velkast::ctl::serve {

namespace {

std::optional<SetRequest::Want> wantOf(const QString& word)
{
    const QString upper = word.trimmed().toUpper();
    if (upper == QStringLiteral("ON"))
        return SetRequest::Want::On;
    if (upper == QStringLiteral("OFF"))
        return SetRequest::Want::Off;
    if (upper == QStringLiteral("TOGGLE"))
        return SetRequest::Want::Toggle;
    return std::nullopt;
}

} // namespace

std::variant<SetRequest, RefusedPayload> parseSetPayload(const QByteArray& payload)
{
    // Measured before trimming, so blanks around the word count: 256 bytes pass, 257 do not.
    if (payload.size() > maxSetPayload)
        return RefusedPayload{QStringLiteral("a set message holds at most %1 bytes, not %2")
                                  .arg(maxSetPayload)
                                  .arg(payload.size())};
    const QByteArray text = payload.trimmed();
    // The first byte after the blanks picks the form. A JSON string such as "ON" with its quotes,
    // or an array, is therefore taken as a bare word and refused.
    if (!text.startsWith('{')) {
        if (const auto want = wantOf(QString::fromUtf8(text)))
            return SetRequest{*want};
        return RefusedPayload{QStringLiteral("not ON, OFF, TOGGLE or a JSON object")};
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return RefusedPayload{QStringLiteral("not a JSON object: %1").arg(error.errorString())};
    const QJsonObject object = document.object();
    const QJsonValue state = object.value(QStringLiteral("state"));
    // A missing state is no string either, so it is refused like a number or an unknown word.
    const auto want = state.isString() ? wantOf(state.toString()) : std::nullopt;
    if (!want)
        return RefusedPayload{QStringLiteral("\"state\" must be \"ON\", \"OFF\" or \"TOGGLE\"")};
    SetRequest request{*want};
    const QJsonValue transaction = object.value(QStringLiteral("transaction"));
    // Leaving the member out is fine, but an explicit null is present and gets refused.
    if (!transaction.isUndefined()) {
        if (!transaction.isString() && !transaction.isDouble())
            return RefusedPayload{QStringLiteral("\"transaction\" must be a string or a number")};
        request.transaction = transaction;
    }
    return request;
}

QString wantWord(SetRequest::Want want)
{
    switch (want) {
    case SetRequest::Want::On:
        return QStringLiteral("ON");
    case SetRequest::Want::Off:
        return QStringLiteral("OFF");
    case SetRequest::Want::Toggle:
        break;
    }
    return QStringLiteral("TOGGLE");
}

} // namespace velkast::ctl::serve
