#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <QByteArray>
#include <QCborMap>
#include <QHash>
#include <QSet>
#include <QString>

#include "host/protocol/api_request.h"
#include "host/protocol/bundle_tree.h"
#include "host/protocol/missing_parts_reader.h"

namespace vok {
class FileSystemException;
}

namespace vok::host {

class CompressedParts;
class LiveSites;
class MetadataStore;
class PartStore;
class ReleaseTrees;

// What the service answers to one call: an HTTP status and the map its body holds (sent as
// gzip of its CBOR, like every answer of the protocol).
struct ApiAnswer {
    int status = 200;
    QCborMap map;
    // What the call did, for the service's metrics: the storage failed it, the parts it kept, a
    // release it made live.
    bool storageFailed = false;
    int partsStored = 0;
    quint64 partBytesStored = 0;
    bool released = false;

    QByteArray body() const;
    static ApiAnswer success(QCborMap map = {});
    // success false and the reason in the error list: something the user can act on.
    static ApiAnswer refusal(const QString& reason, int status = 200);
    bool refused() const { return !map.value(1).toBool(); }
    // A failure of the service's storage, logged and answered as StorageFailure says.
    static ApiAnswer storageFailure(const FileSystemException& error);
};

// The publication API on top of the stores: suggest, bundle, missing parts, finalize, teams.
// Every call is checked whole before it changes anything; callers may come from many threads.
class PublicationService {
public:
    struct Limits {
        qsizetype maxRequestBytes = 100 << 20; // a bundle call's body, packed or unpacked
        BundleTreeLimits bundle;
        MissingPartsReader::Limits missing;
        int pendingBundles = 5; // the newest bundles of a domain whose parts may be sent
    };

    // A missing-parts call while its body streams in.
    class Upload {
    public:
        virtual ~Upload() = default;
        // Throws FormatException for a body that is not a missing-parts call, Exception for a
        // domain that no site may have or a part that no bundle of the domain needs, and
        // FileSystemException when a part cannot be kept (StorageFailure says how that is
        // answered); nothing is kept then.
        virtual void feed(QByteArrayView compressed) = 0;
        // The body is in: checks the key and keeps the parts. Throws as feed does.
        virtual ApiAnswer finish() = 0;
    };

    PublicationService(PartStore& parts, MetadataStore& metadata, LiveSites& sites, Limits limits);
    ~PublicationService();

    // One call, its body as it came (gzip); grant is asked before the body takes memory as it
    // unpacks. A body that unpacks to more than the call may hold is refused with 413, one
    // whose memory is not granted with 503. Never throws: a failure of the stores is answered
    // as StorageFailure says, any other failure with 500.
    ApiAnswer call(ApiRequest::Endpoint endpoint, const QByteArray& body,
                   const MemoryGrant& grant = {});
    // Asked at the head of each part of a missing-parts call, with the size the head declares,
    // before any of the part is kept; throws to refuse the part and the call.
    using PartAdmission = std::function<void(quint64 size)>;
    std::unique_ptr<Upload> beginUpload(PartAdmission admit = {});
    // Whether key is an API key of this service (and not revoked).
    bool isKey(const QString& key) const;

    // The most a call's body may hold, packed or unpacked: a bundle may be large, the other
    // calls carry a hash, a domain and a key.
    qsizetype maxBodyBytes(ApiRequest::Endpoint endpoint) const;
    // Where teams are made: sent with the team list. Set once the address is known.
    void setAdminUrl(const QString& url) { m_adminUrl = url; }
    // Where the sites are served: the finalize answer names each site's address, made from
    // pattern with "%1" standing for the domain ("http://%1.localhost:8080/").
    void setSiteAddressPattern(const QString& pattern) { m_siteAddressPattern = pattern; }
    // Where each release also becomes a folder tree for a web server; none: no trees.
    void setReleaseTrees(ReleaseTrees* trees) { m_releaseTrees = trees; }
    // Where the text of each new release is compressed, after it went live; none: it is not.
    void setCompressedParts(CompressedParts* compressed) { m_compressed = compressed; }

private:
    class PartUpload;

    ApiAnswer answer(ApiRequest::Endpoint endpoint, const QByteArray& body,
                     const MemoryGrant& grant);
    ApiAnswer suggest(const ApiRequest& request, qint64 keyId);
    ApiAnswer bundle(const ApiRequest& request, qint64 keyId);
    ApiAnswer finalize(const ApiRequest& request, qint64 keyId);
    // Why keyId, acting for teamId, may not publish domain; none when it may.
    std::optional<QString> permissionProblem(const QString& domain, qint64 keyId,
                                             const std::optional<QString>& teamId) const;
    std::shared_ptr<const BundleTree> tree(const QByteArray& bundleHash);
    QList<QByteArray> missingParts(const BundleTree& tree) const;
    // The domain's newest bundles (whose parts may be sent), newest first.
    QList<QByteArray> recentBundles(const QString& domain) const;
    // What the bundle lacked when it was last looked at (within the hour), less the parts that
    // came in through this service since; a collection takes none that a bundle of the last
    // days names. Parts that came in through another instance on the same store are still
    // among them: enough to tell which parts a bundle may be sent, not that it lacks them.
    QSet<QString> lackingParts(const QByteArray& bundleHash);
    // What the bundle lacks now: lackingParts, less those that the store holds, which another
    // instance took. Looks only at the parts that were lacking, so none on one machine.
    QSet<QString> stillLacking(const QByteArray& bundleHash);
    QSet<QString> rememberLacking(const QByteArray& bundleHash, const QList<QByteArray>& missing);
    void partsArrived(const QStringList& hashes);

    PartStore& m_parts;
    MetadataStore& m_metadata;
    LiveSites& m_sites;
    Limits m_limits;
    QString m_adminUrl;
    QString m_siteAddressPattern;
    ReleaseTrees* m_releaseTrees = nullptr;
    CompressedParts* m_compressed = nullptr;

    std::mutex m_treesMutex;
    QHash<QByteArray, std::shared_ptr<const BundleTree>> m_trees; // by bundle hash
    std::mutex m_finalizeMutex;
    struct Lacking {
        QSet<QString> parts;
        std::chrono::steady_clock::time_point lookedAt;
    };
    std::mutex m_lackingMutex;
    QHash<QByteArray, Lacking> m_lacking; // by bundle hash
};

} // namespace vok::host
