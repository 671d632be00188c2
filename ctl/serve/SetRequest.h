#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <variant>

namespace velkast::ctl::serve {

// What a message on an output's set topic asks for.
struct SetRequest {
    enum class Want { On, Off, Toggle };
    Want want = Want::Toggle;
    QJsonValue transaction = QJsonValue::Undefined; // a string or a number, given back in the response

    bool operator==(const SetRequest&) const = default;
};

// Why a message asks for nothing: answered with the reason "usage", and nothing goes on the line.
struct RefusedPayload {
    QString why;
};

// The most a set message may hold.
inline constexpr qsizetype maxSetPayload = 256;

// "ON", "OFF" or "TOGGLE" (any case, blanks around ignored), or a JSON object with "state" (one of
// those words) and, if wanted, "transaction" (a string or a number); other members are ignored.
// Returns: the request; a RefusedPayload, with why, for anything else or a payload over maxSetPayload.
std::variant<SetRequest, RefusedPayload> parseSetPayload(const QByteArray& payload);

// The payload's word: "ON", "OFF" or "TOGGLE".
QString wantWord(SetRequest::Want want);

} // namespace velkast::ctl::serve
