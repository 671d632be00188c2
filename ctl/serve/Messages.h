#pragma once

#include "AnswerBack.h"
#include "ExitStatus.h"
#include "OutputNames.h"
#include "Topics.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <vector>

namespace velkast::ctl::serve {

// Available or not: the station's status (its will included), its link, and Home Assistant's own
// status all use these two words.
inline constexpr const char* onlineWord = "online";
inline constexpr const char* offlineWord = "offline";

inline const char* availabilityWord(bool online)
{
    return online ? onlineWord : offlineWord;
}

// An output's state as its topic carries it: "ON", "OFF", or "None", Home Assistant's word for
// unknown.
QString statePayload(const std::optional<bool>& on);

// Home Assistant's discovery of output n: a switch whose state comes only from the unit's answer-backs
// (not optimistic), available while both the station and its link are online, named `name` (else
// "Output n"), commanded at QoS 1.
QJsonObject discoveryConfig(const Topics& topics, int n, const QString& softwareVersion,
                            const QString& name = {});

// Home Assistant's discovery of the station's diagnostic entities, each available while the station is
// online: the link (a connectivity sensor from B/link), the last answer-back's time (a timestamp sensor
// from B/state) and the last command's result (a sensor from B/response: "done" or the reason, with
// the response's fields as its attributes).
struct DiscoveryEntry {
    QString topic;
    QJsonObject config;
};
std::vector<DiscoveryEntry> diagnosticDiscovery(const Topics& topics, const QString& softwareVersion);

// The station's state, retained on B/state: the eight states ("ON", "OFF" or null), the link and
// when the last answer-back came (null before any), as the log's time stamps give a time; and the
// outputs' names where [Outputs] gives them.
QJsonObject stationStateMessage(const protocol::OutputStates& outputs, bool linkOnline,
                                const std::optional<QDateTime>& lastAnswerBack,
                                const OutputNames& names = {});

// What one handled command came to, on B/response.
struct Response {
    int output = 0;            // 0: the topic names no output
    QString wanted;            // "ON", "OFF" or "TOGGLE"; empty when the message asked for nothing
    std::optional<bool> state; // confirmed by the unit
    int presses = 0;
    QString reason; // empty when done as asked: velkast-ctl's reason words
    int exitStatus = 0;
    QJsonValue transaction = QJsonValue::Undefined; // as the set message gave it; left out when undefined
    QString why = {};                    // for "usage": what the message got wrong; left out when empty
    std::optional<Outcome> failure = {}; // the reason, when not done as asked
};

QJsonObject responseMessage(const Response& response);

} // namespace velkast::ctl::serve
