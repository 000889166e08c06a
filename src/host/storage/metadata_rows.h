#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>

namespace vok::host {

// The metadata of a store as it is kept: keys as their hashes, ids and release numbers as they
// were given, times as ISO 8601 text in UTC. For moving a one-machine database into a shared
// one, where every old link and key must go on meaning what it meant.
struct MetadataRows {
    struct Key {
        qint64 id = 0;
        QString hash;
        QString label;
        QString madeAt;
        QString revokedAt; // empty: active
    };
    struct Team {
        QString id;
        QString name;
    };
    struct TeamMember {
        QString team;
        qint64 key = 0;
    };
    struct TeamDomain {
        QString domain;
        QString team;
    };
    struct Domain {
        QString name;
        qint64 owner = 0;
        qint64 live = 0; // 0: none
    };
    struct Release {
        QString domain;
        qint64 number = 0;
        QByteArray bundleHash;
        QString madeAt;
    };
    struct Bundle {
        QString domain;
        QByteArray hash;
        QString receivedAt;
    };
    struct KeyRequest {
        QString code;
        QString secretHash;
        QString client;
        QString address;
        QString madeAt;
        bool approved = false;
    };

    QList<Key> keys;
    QList<Team> teams;
    QList<TeamMember> teamMembers;
    QList<TeamDomain> teamDomains;
    QList<Domain> domains;
    QList<Release> releases;
    QList<Bundle> bundles;
    QList<KeyRequest> keyRequests;
    std::optional<QString> adminTokenHash;
};

} // namespace vok::host
