/*
 * Carries a site from a client's bundle to a live release. call hands the body to answer, which
 * decodes it, checks the key and the right to the domain, and passes it on to suggest, bundle or
 * finalize; missing parts take their own way through PartUpload, as their body streams in. A
 * bundle must have been sent for the domain before its parts are accepted, and its parts must be
 * in before finalize makes it live. Two caches by bundle hash, the parsed trees and the parts
 * still lacking, save reading the stores again, each under its own mutex.
 */
#include "host/publishing/publication_service.h"

#include <algorithm>

#include <QCborArray>
#include <QCborValue>
#include <QDebug>

#include "host/publishing/storage_failure.h"
#include "host/publishing/status_codes.h"
#include "host/sites/compressed_parts.h"
#include "host/sites/live_sites.h"
#include "host/storage/metadata_store.h"
#include "host/storage/part_store.h"
#include "host/storage/release_trees.h"
#include "protocol/gzip.h"
#include "publish/bundle_builder.h"
#include "util/errors.h"

namespace vok::host {

namespace {

constexpr qsizetype kMaxCachedTrees = 64;
// How long what a bundle lacked is taken as known without looking again.
constexpr auto kLackingTrusted = std::chrono::hours(1);

QString hexOf(const QByteArray& hash) {
    return QString::fromLatin1(hash.toHex());
}

// Why no key may publish domain; none when one may: a site under such a name would be the page
// of whoever reaches this machine by an address or as localhost.
std::optional<QString> reservedProblem(const QString& domain) {
    if (!ApiRequest::isReservedName(domain))
        return std::nullopt;
    return QStringLiteral("%1 cannot be a site's domain: IP addresses, localhost and the names "
                          "under .localhost are reserved. Publish under a domain name such as "
                          "blog.example.com")
        .arg(domain);
}

const char* callName(ApiRequest::Endpoint endpoint) {
    switch (endpoint) {
    case ApiRequest::Endpoint::suggest:
        return "suggest";
    case ApiRequest::Endpoint::bundle:
        return "bundle";
    case ApiRequest::Endpoint::finalize:
        return "finalize";
    case ApiRequest::Endpoint::teams:
        break;
    }
    return "teams";
}

// Hashes travel as CBOR byte strings, the raw bytes; the part store names the same hashes in hex,
// hence the conversions with hexOf and fromHex throughout.
QCborArray byteStrings(const QList<QByteArray>& hashes) {
    QCborArray array;
    for (const QByteArray& hash : hashes)
        array.append(hash);
    return array;
}

} // namespace

QByteArray ApiAnswer::body() const {
    return gzipCompress(QCborValue(map).toCbor());
}

ApiAnswer ApiAnswer::success(QCborMap map) {
    // Key 1 is what refused() reads. It is set last, so it holds whatever map the caller passes.
    map.insert(1, true);
    return {200, std::move(map)};
}

ApiAnswer ApiAnswer::refusal(const QString& reason, int status) {
    // With the default status 200, a refusal shows only in the map, as {1: false, 2: [reason]}; a
    // caller that looks at the status alone would take it for a success.
    return {status, QCborMap{{1, false}, {2, QCborArray{reason}}}};
}

ApiAnswer ApiAnswer::storageFailure(const FileSystemException& error) {
    const StorageFailure failure = StorageFailure::of(error);
    ApiAnswer answer = refusal(failure.reason, failure.status);
    answer.storageFailed = true;
    return answer;
}

// Parts stream into a batch of the part store as the body arrives; each is named by its
// content once it is in and must be one that a bundle of the call's domain lacks. The batch is
// committed only when the whole body has been read and the key is good.
class PublicationService::PartUpload final : public Upload, private MissingPartsSink {
public:
    // The reader gets this object as its sink while m_domain and the fields after it are not yet
    // constructed, so no sink method may run before the constructor is done.
    PartUpload(PublicationService& service, PartAdmission admit)
        : m_service(service), m_admit(std::move(admit)), m_batch(service.m_parts.batch()),
          m_reader(*this, service.m_limits.missing) {}

    void feed(QByteArrayView compressed) override { m_reader.feed(compressed); }

    ApiAnswer finish() override {
        // The key and the team are only noted as the reader meets them, so they can be judged once
        // the body has ended. Each return before commit leaves the batch uncommitted.
        m_reader.finish();
        const std::optional<qint64> keyId = m_service.m_metadata.keyId(m_apiKey);
        if (!keyId)
            return ApiAnswer::refusal(QStringLiteral("Invalid API key"), kUnauthorized);
        if (const auto problem = m_service.permissionProblem(m_domain, *keyId, m_teamId))
            return ApiAnswer::refusal(*problem);
        // Commit comes before partsArrived: the other way round, a failed commit would leave parts
        // struck off the lacking lists that the store does not hold.
        m_batch->commit();
        m_service.partsArrived(m_stored);
        ApiAnswer answer = ApiAnswer::success(
            QCborMap{{4, QCborArray{QStringLiteral("Stored %1 parts").arg(m_count)}}});
        answer.partsStored = m_count;
        answer.partBytesStored = m_bytes;
        return answer;
    }

private:
    void domain(const QString& domain) override {
        // Lower case before any lookup, so that Blog.Example.com and blog.example.com are one
        // domain; the error text quotes it as it was sent.
        m_domain = domain.toLower();
        if (!ApiRequest::isDomainName(m_domain))
            throw FormatException(
                QStringLiteral("Invalid request: \"%1\" is not a domain name").arg(domain));
        if (const std::optional<QString> problem = reservedProblem(m_domain))
            throw Exception(*problem);
        // Read once for the whole call. The domain has to come before the first part: without it
        // m_bundles is empty, lacking finds nothing and partBegin refuses the part.
        m_bundles = m_service.recentBundles(m_domain);
    }
    void partBegin(quint64 size) override {
        // No bundle of the domain lacks anything: no part can be wanted, so none is written.
        if (!m_lackingSeen && !lacking([](const QSet<QString>& parts) { return !parts.isEmpty(); }))
            throw Exception(QStringLiteral("No bundle of %1 lacks any part").arg(m_domain));
        // The test above passes once per call; later parts skip it and are judged by their hash in
        // partEnd.
        m_lackingSeen = true;
        // Asked before begin, so a part that is refused here has not been started in the batch.
        // Calling an empty std::function would throw, hence the test.
        if (m_admit)
            m_admit(size);
        m_batch->begin();
        m_bytes += size;
    }
    void partBytes(QByteArrayView bytes) override { m_batch->append(bytes); }
    void partEnd() override {
        // The name follows from the content, so an unwanted part shows only after its bytes went
        // into the batch. The exception below then ends the call before any commit.
        const QString hash = m_batch->end();
        if (!lacking([&hash](const QSet<QString>& parts) { return parts.contains(hash); }))
            throw Exception(
                QStringLiteral("Part %1 is not one that a bundle of %2 lacks").arg(hash, m_domain));
        m_stored.append(hash);
        ++m_count;
    }
    void apiKey(const QString& key) override { m_apiKey = key; }
    void teamId(const QString& team) override { m_teamId = team; }

    PublicationService& m_service;
    PartAdmission m_admit;
    std::unique_ptr<PartBatch> m_batch;
    MissingPartsReader m_reader;
    QString m_domain;
    QString m_apiKey;
    std::optional<QString> m_teamId;
    // Whether what one of the domain's recent bundles lacks is such; the newest first, since the
    // parts that come are most often those of the bundle just sent, and an older bundle is only
    // looked at when a newer one does not tell.
    template <class Test> bool lacking(Test&& test) {
        // Stops at the first bundle that fits. For an older bundle, lackingParts may have to read
        // its tree and ask the store about every part, which this order often saves.
        for (const QByteArray& hash : m_bundles)
            if (test(m_service.lackingParts(hash)))
                return true;
        return false;
    }

    QList<QByteArray> m_bundles;
    bool m_lackingSeen = false;
    QStringList m_stored;
    int m_count = 0;
    quint64 m_bytes = 0; // of the parts begun, as their heads declare
};

// The three stores are held by reference and must outlive the service.
PublicationService::PublicationService(PartStore& parts, MetadataStore& metadata, LiveSites& sites,
                                       Limits limits)
    : m_parts(parts), m_metadata(metadata), m_sites(sites), m_limits(limits) {}

PublicationService::~PublicationService() = default;

// The upload keeps a reference to this service and must be gone before it is.
std::unique_ptr<PublicationService::Upload> PublicationService::beginUpload(PartAdmission admit) {
    return std::make_unique<PartUpload>(*this, std::move(admit));
}

qsizetype PublicationService::maxBodyBytes(ApiRequest::Endpoint endpoint) const {
    // A hash, a domain, a key and a team, with room to spare.
    constexpr qsizetype kSmallCall = 64 * 1024;
    return endpoint == ApiRequest::Endpoint::bundle ? m_limits.maxRequestBytes : kSmallCall;
}

bool PublicationService::isKey(const QString& key) const {
    return m_metadata.keyId(key).has_value();
}

ApiAnswer PublicationService::call(ApiRequest::Endpoint endpoint, const QByteArray& body,
                                   const MemoryGrant& grant) {
    try {
        return answer(endpoint, body, grant);
    } catch (const FileSystemException& error) {
        return ApiAnswer::storageFailure(error);
    } catch (const Error& error) {
        qWarning().noquote() << "The" << callName(endpoint)
                             << "call failed:" << error.displayText();
        return ApiAnswer::refusal(error.message(), kServerError);
    }
}

ApiAnswer PublicationService::answer(ApiRequest::Endpoint endpoint, const QByteArray& body,
                                     const MemoryGrant& grant) {
    ApiRequest request;
    try {
        // The try covers the decoding alone. An exception of the same type from a later step, such
        // as reading a stored bundle, goes to the handlers in call and is not blamed on the
        // client's body.
        request = ApiRequest::read(endpoint, body, maxBodyBytes(endpoint), grant);
    } catch (const TooLargeException& error) {
        return ApiAnswer::refusal(error.message(), kTooLarge);
    } catch (const BusyException& error) {
        return ApiAnswer::refusal(error.message(), kUnavailable);
    } catch (const FormatException& error) {
        return ApiAnswer::refusal(error.message(), kBadRequest);
    }
    const std::optional<qint64> keyId = m_metadata.keyId(request.apiKey());
    if (!keyId)
        return ApiAnswer::refusal(QStringLiteral("Invalid API key"), kUnauthorized);
    // Answered before the permission check, because a team list depends on the key and on no
    // domain.
    if (endpoint == ApiRequest::Endpoint::teams) {
        QCborArray teams;
        for (const MetadataStore::Team& team : m_metadata.teamsOf(*keyId))
            teams.append(QCborMap{{1, team.id}, {2, team.name}});
        QCborMap answer{{5, teams}};
        if (!m_adminUrl.isEmpty())
            answer.insert(6, m_adminUrl);
        return ApiAnswer::success(std::move(answer));
    }
    if (const auto problem = permissionProblem(request.domain(), *keyId, request.teamId())) {
        ApiAnswer refused = ApiAnswer::refusal(*problem);
        // A suggest answer keeps its shape: nothing present, nothing missing.
        if (endpoint == ApiRequest::Endpoint::suggest) {
            refused.map.insert(5, false);
            refused.map.insert(6, QCborArray());
        }
        return refused;
    }
    switch (endpoint) {
    case ApiRequest::Endpoint::suggest:
        return suggest(request, *keyId);
    case ApiRequest::Endpoint::bundle:
        return bundle(request, *keyId);
    case ApiRequest::Endpoint::finalize:
        return finalize(request, *keyId);
    // Already answered above; listed so that the switch names every endpoint.
    case ApiRequest::Endpoint::teams:
        break;
    }
    return ApiAnswer::refusal(QStringLiteral("Unknown call"), kBadRequest);
}

std::optional<QString>
PublicationService::permissionProblem(const QString& domain, qint64 keyId,
                                      const std::optional<QString>& teamId) const {
    if (std::optional<QString> problem = reservedProblem(domain))
        return problem;
    // Where a team is required, the team alone decides and the owner below is not looked up. If
    // key 3 owns the domain and key 5 is a member of its team, key 5 may publish.
    if (const std::optional<QString> team = m_metadata.requiredTeam(domain)) {
        // The words "requires a team ID" make the client ask its user for a team.
        if (!teamId || teamId->isEmpty())
            return QStringLiteral("Domain %1 requires a team ID").arg(domain);
        if (*teamId != *team)
            return QStringLiteral("Team %1 may not publish %2").arg(*teamId, domain);
        // The client itself named the team, so the right name proves nothing yet: the key must
        // also be a member.
        const QList<MetadataStore::Team> teams = m_metadata.teamsOf(keyId);
        const bool member =
            std::any_of(teams.begin(), teams.end(),
                        [&](const MetadataStore::Team& t) { return t.id == *team; });
        if (!member)
            return QStringLiteral("This API key is not a member of team %1").arg(*team);
        return std::nullopt;
    }
    // A domain without an owner is open to every valid key. A team ID sent for a domain that
    // requires none is ignored.
    const std::optional<qint64> owner = m_metadata.domainOwner(domain);
    if (owner && *owner != keyId)
        return QStringLiteral("%1 belongs to another API key").arg(domain);
    return std::nullopt;
}

std::shared_ptr<const BundleTree> PublicationService::tree(const QByteArray& bundleHash) {
    {
        // Held for the lookup only, not while the bundle is read and parsed. Two threads may
        // therefore parse the same bundle at once; the later insert replaces an equal tree, since
        // the hash fixes the content.
        const std::lock_guard lock(m_treesMutex);
        if (const auto it = m_trees.constFind(bundleHash); it != m_trees.cend())
            return *it;
    }
    const std::optional<QByteArray> bytes =
        m_parts.read(hexOf(bundleHash), m_limits.maxRequestBytes);
    // Null tells the callers that the store does not hold the bundle. It is not cached, so a
    // bundle that arrives later is found.
    if (!bytes)
        return nullptr;
    auto tree = std::make_shared<const BundleTree>(BundleTree::read(*bytes, m_limits.bundle));
    const std::lock_guard lock(m_treesMutex);
    // A full cache is emptied whole rather than entry by entry: a tree can be read again from the
    // part store, and calls still using one keep it alive through their shared_ptr.
    if (m_trees.size() >= kMaxCachedTrees)
        m_trees.clear();
    m_trees.insert(bundleHash, tree);
    return tree;
}

QList<QByteArray> PublicationService::missingParts(const BundleTree& tree) const {
    QList<QByteArray> missing;
    // One question to the store for each part of the bundle, which is why lackingParts remembers
    // the result.
    for (const QString& part : tree.parts()) {
        if (!m_parts.contains(part))
            missing.append(QByteArray::fromHex(part.toLatin1()));
    }
    return missing;
}

QList<QByteArray> PublicationService::recentBundles(const QString& domain) const {
    // With a limit of 5 and seven bundles, the two oldest can receive no more parts; a shorter
    // list is taken whole.
    return m_metadata.bundles(domain).mid(0, m_limits.pendingBundles);
}

QSet<QString> PublicationService::lackingParts(const QByteArray& bundleHash) {
    {
        const std::lock_guard lock(m_lackingMutex);
        // The hour runs from the last full look; partsArrived does not renew it. A bundle looked
        // at at 10:00 that gets parts at 10:40 is looked at afresh from 11:00 on.
        if (const auto it = m_lacking.constFind(bundleHash);
            it != m_lacking.cend() &&
            std::chrono::steady_clock::now() - it->lookedAt < kLackingTrusted)
            return it->parts;
    }
    // m_lackingMutex has been released by now and must be: rememberLacking locks it again, and a
    // std::mutex locked twice by one thread is undefined behaviour.
    const std::shared_ptr<const BundleTree> bundle = tree(bundleHash);
    // A bundle that the store does not hold gives an empty set, the same as a complete one, so a
    // caller that must tell them apart has to check tree first, as finalize does.
    return bundle ? rememberLacking(bundleHash, missingParts(*bundle)) : QSet<QString>();
}

QSet<QString> PublicationService::stillLacking(const QByteArray& bundleHash) {
    // A copy, so the removals below need no lock; partsArrived brings the cache up to date. If a,
    // b and c were lacking and the store now holds b, a and c are returned and b leaves the cached
    // lists too.
    QSet<QString> lacking = lackingParts(bundleHash);
    QStringList arrived;
    for (const QString& part : std::as_const(lacking)) {
        if (m_parts.contains(part))
            arrived.append(part);
    }
    if (!arrived.isEmpty()) {
        partsArrived(arrived);
        for (const QString& part : std::as_const(arrived))
            lacking.remove(part);
    }
    return lacking;
}

QSet<QString> PublicationService::rememberLacking(const QByteArray& bundleHash,
                                                  const QList<QByteArray>& missing) {
    QSet<QString> lacking;
    for (const QByteArray& part : missing)
        lacking.insert(hexOf(part));
    const std::lock_guard lock(m_lackingMutex);
    if (m_lacking.size() >= kMaxCachedTrees)
        m_lacking.clear();
    // Replaces an earlier entry and starts its hour anew. A part that came in between the look at
    // the store and this insert stays listed until stillLacking finds it in the store.
    m_lacking.insert(bundleHash, {lacking, std::chrono::steady_clock::now()});
    return lacking;
}

void PublicationService::partsArrived(const QStringList& hashes) {
    const std::lock_guard lock(m_lackingMutex);
    // Goes through every remembered bundle, whatever its domain: parts are stored by content, so
    // one that arrives for one site also completes another that uses it.
    for (Lacking& lacking : m_lacking)
        for (const QString& hash : hashes)
            lacking.parts.remove(hash);
}

ApiAnswer PublicationService::suggest(const ApiRequest& request, qint64 /*keyId*/) {
    const QByteArray& hash = request.payload();
    // Present only for a bundle this domain sent: another domain's bundle tells nothing.
    std::shared_ptr<const BundleTree> bundle;
    if (m_metadata.hasBundle(request.domain(), hash))
        bundle = tree(hash);
    // The list under 6 counts only when 5 is true: for an unknown bundle it is empty as well,
    // though nothing is known of its parts. missingParts asks the store afresh instead of relying
    // on the remembered list.
    QCborMap answer{{5, bool(bundle)},
                    {6, byteStrings(bundle ? missingParts(*bundle) : QList<QByteArray>())}};
    const std::optional<MetadataStore::Release> live = m_metadata.liveRelease(request.domain());
    if (live && live->bundleHash == hash)
        answer.insert(
            4, QCborArray{QStringLiteral("%1 already serves this bundle").arg(request.domain())});
    return ApiAnswer::success(std::move(answer));
}

ApiAnswer PublicationService::bundle(const ApiRequest& request, qint64 /*keyId*/) {
    const QByteArray& bytes = request.payload();
    std::shared_ptr<const BundleTree> bundle;
    try {
        // Parsed before anything is stored, so a malformed bundle leaves no trace in the stores.
        bundle = std::make_shared<const BundleTree>(BundleTree::read(bytes, m_limits.bundle));
    } catch (const FormatException& error) {
        return ApiAnswer::refusal(error.message());
    }
    // The hash is computed from the bytes received and returned under 5, so the client need not be
    // believed about it. The hex form names the part, the raw form serves the metadata and the
    // caches.
    const QString name = BundleBuilder::hashHex(bytes);
    const QByteArray hash = QByteArray::fromHex(name.toLatin1());
    // The bundle is kept as received, in the part store under its own hash.
    if (!m_parts.contains(name)) {
        const std::unique_ptr<PartBatch> batch = m_parts.batch();
        batch->begin(name);
        batch->append(bytes);
        batch->end();
        batch->commit();
    }
    // Recorded after the commit: if storing fails, the metadata does not name a bundle that cannot
    // be read. It also runs when the bytes were there already, so two domains sending the same
    // bundle share one stored copy but each has its own record.
    m_metadata.addBundle(request.domain(), hash);
    {
        const std::lock_guard lock(m_treesMutex);
        // Spares the suggest or finalize that follows from reading and parsing the bundle again.
        m_trees.insert(hash, bundle);
    }
    const QList<QByteArray> missing = missingParts(*bundle);
    rememberLacking(hash, missing);
    return ApiAnswer::success(QCborMap{{5, hash}, {6, byteStrings(missing)}});
}

ApiAnswer PublicationService::finalize(const ApiRequest& request, qint64 keyId) {
    const QByteArray& hash = request.payload();
    const QString& domain = request.domain();
    // The record for this domain is checked first, so a bundle sent for another domain is refused
    // even though the store holds it.
    const std::shared_ptr<const BundleTree> bundle =
        m_metadata.hasBundle(domain, hash) ? tree(hash) : nullptr;
    if (!bundle)
        return ApiAnswer::refusal(
            QStringLiteral("Bundle %1 was not sent for %2").arg(hexOf(hash), domain));
    // lackingParts would not do here: it may still list parts that another instance took, and a
    // complete bundle would be refused.
    const qsizetype missing = stillLacking(hash).size();
    if (missing > 0)
        return ApiAnswer::refusal(
            QStringLiteral("Bundle %1 still lacks %2 parts").arg(hexOf(hash)).arg(missing));
    // One release at a time, so that the live site is always the newest release.
    const std::lock_guard lock(m_finalizeMutex);
    // Read under the lock: when two calls finalize the same bundle at once, the second finds the
    // first one's release and answers with its number instead of making another.
    const std::optional<MetadataStore::Release> live = m_metadata.liveRelease(domain);
    if (live && live->bundleHash == hash)
        return ApiAnswer::success(
            QCborMap{{4, QCborArray{QStringLiteral("%1 already serves this bundle: release %2")
                                        .arg(domain)
                                        .arg(live->number)}}});
    qint64 release = 0;
    try {
        // The release is recorded before the site changes, so a refusal here leaves the site that
        // is live as it was.
        release = m_metadata.addRelease(domain, keyId, hash);
    } catch (const Exception& error) {
        return ApiAnswer::refusal(error.message());
    }
    const auto site = std::make_shared<const SiteIndex>(release, *bundle);
    // From here on the release is live, and nothing below takes it back; compression and the
    // folder tree only add to it.
    m_sites.publish(domain, site);
    if (m_compressed)
        m_compressed->prepare(*site);
    QString wentLive = QStringLiteral("%1 is live: release %2").arg(domain).arg(release);
    if (!m_siteAddressPattern.isEmpty())
        wentLive += QStringLiteral(" at ") + m_siteAddressPattern.arg(domain);
    QCborMap answer{{4, QCborArray{wentLive}}};
    bool treeFailed = false;
    if (m_releaseTrees) {
        try {
            // Still under m_finalizeMutex, so folder trees are made in the order of the releases
            // and an older one cannot overwrite a newer one made by this service.
            m_releaseTrees->publish(domain, release, *bundle);
        } catch (const FileSystemException& error) {
            // vok-host serves the release; a web server in front of it keeps the last one.
            qWarning().noquote() << "The folder tree of release" << release << "of" << domain
                                 << "could not be made:" << error.displayText();
            // Under key 3 and not as a refusal, because the release did go live: key 1 stays true
            // and the client learns of the problem beside the success message.
            answer.insert(3, QCborArray{QStringLiteral("The folder tree of release %1 could not "
                                                       "be made: %2")
                                            .arg(release)
                                            .arg(error.displayText())});
            treeFailed = true;
        }
    }
    ApiAnswer made = ApiAnswer::success(std::move(answer));
    // released and storageFailed can both be true: the site went live but its folder tree failed,
    // and the metrics see both.
    made.released = true;
    made.storageFailed = treeFailed;
    return made;
}

} // namespace vok::host
